# The browser build: the demo core and the sound system as everywhere; the machine without SDL or
# threads (Web Audio and the page's callbacks stand in); the page, its script and the data files
# beside the program. The font, the data files and the icons come from the native build: they are
# made by tools that run on this machine, and they are the same bytes everywhere.
set(TEXTDEMO_HOST_BUILD "" CACHE PATH "The native build whose generated font and data files the page uses")
set(TEXTDEMO_WEB_OPENMPT "" CACHE PATH "libopenmpt built for the browser (scripts/web-libraries build)")
if(NOT EXISTS "${TEXTDEMO_HOST_BUILD}/generated/vga_font.cpp" OR
   NOT EXISTS "${TEXTDEMO_HOST_BUILD}/generated/part_start_refreshes.cpp" OR
   NOT EXISTS "${TEXTDEMO_HOST_BUILD}/packaging/icons/256x256/apps/textdemo.png" OR
   NOT EXISTS "${TEXTDEMO_WEB_OPENMPT}/lib/libopenmpt.a")
    message(FATAL_ERROR "the browser build needs TEXTDEMO_HOST_BUILD (a native build) and "
                        "TEXTDEMO_WEB_OPENMPT: run scripts/build-web")
endif()

# Exceptions carry the player's load errors and the forced exit's unwinding, as natively.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

add_library(PkgConfig::OPENMPT INTERFACE IMPORTED)
target_include_directories(PkgConfig::OPENMPT SYSTEM INTERFACE "${TEXTDEMO_WEB_OPENMPT}/include")
target_link_libraries(PkgConfig::OPENMPT INTERFACE "${TEXTDEMO_WEB_OPENMPT}/lib/libopenmpt.a")

add_subdirectory(display)
add_subdirectory(main)
add_subdirectory(parts)
add_subdirectory(sound)

add_library(textdemo_machine STATIC
    machine/console.cpp
    machine/crt.cpp
    machine/key_script.cpp
    machine/listener_audio.cpp
    machine/machine.cpp
    machine/escaped_text.cpp
    machine/heard_clock.cpp
    machine/io_ports.cpp
    machine/picture.cpp
    machine/recorders.cpp
    machine/termination.cpp
    machine/vga.cpp
    machine/viewer.cpp
    frontends/web/web_audio_output.cpp
    "${TEXTDEMO_HOST_BUILD}/generated/vga_font.cpp"
)
target_include_directories(textdemo_machine PUBLIC ${PROJECT_SOURCE_DIR})
textdemo_warnings(textdemo_machine)

add_library(textdemo_frontends STATIC
    frontends/frontends.cpp
    frontends/web/web.cpp
    frontends/web/web_keys.cpp
)
target_include_directories(textdemo_frontends PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(textdemo_frontends PUBLIC textdemo_machine)
textdemo_warnings(textdemo_frontends)

add_executable(textdemo app/main.cpp app/options.cpp app/chapters.cpp
               "${TEXTDEMO_HOST_BUILD}/generated/part_start_refreshes.cpp")
set_target_properties(textdemo PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_link_libraries(textdemo PRIVATE textdemo_frontends textdemo_sequence textdemo_sound
                      textdemo_machine)
target_compile_definitions(textdemo PRIVATE TEXTDEMO_VERSION="${PROJECT_VERSION}"
                                            TEXTDEMO_DATA_DIR="/data")
textdemo_warnings(textdemo)
# The main flow's waits suspend it (Asyncify) so the page keeps running; the page makes a new
# instance for every play, and the run's end gives back what the exit handlers release.
target_link_options(textdemo PRIVATE
    -sASYNCIFY=1 "-sASYNCIFY_IMPORTS=['page_wait','page_turn']" -sASYNCIFY_STACK_SIZE=65536
    -sMODULARIZE=1 -sEXPORT_NAME=createTextdemo -sENVIRONMENT=web -sEXIT_RUNTIME=1
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sFORCE_FILESYSTEM=1
    "-sEXPORTED_RUNTIME_METHODS=['FS','UTF8ToString']" "-sEXPORTED_FUNCTIONS=['_main','_malloc','_free']")

set(TEXTDEMO_PAGE_FILES index.html page.js crt.js audio_worklet.js service_worker.js
    manifest.webmanifest)
foreach(file ${TEXTDEMO_PAGE_FILES})
    configure_file("${PROJECT_SOURCE_DIR}/frontends/web/page/${file}" "${CMAKE_BINARY_DIR}/${file}"
                   COPYONLY)
endforeach()
# The installed page's icons are the native program's, drawn by its build.
foreach(size 32 64 128 256)
    configure_file("${TEXTDEMO_HOST_BUILD}/packaging/icons/${size}x${size}/apps/textdemo.png"
                   "${CMAKE_BINARY_DIR}/icons/textdemo-${size}.png" COPYONLY)
endforeach()
