# Fails when an include runs against the layout's one direction: app -> frontends -> machine ->
# demo core. The core sees the machine only through main/machine_services.h (no machine/,
# frontends/, app/, outside library or POSIX headers), the machine and the sound system see no
# frontend, a frontend sees no other frontend, and nothing but app/ includes app/. Tests and
# benchmarks may include anything.
#
# Each outside library is private to the room that links it: SDL2 to the machine and the window,
# the player to the sound system, the encoder to the capture, X11 to the window. The build's
# include paths already stop most strays (<SDL.h> does not compile elsewhere); this check is for
# the headers that compile anyway from the default path: <SDL2/...>, the player's, the encoder's,
# X11's and POSIX's.
set(posix "unistd|fcntl|sys/|pthread|termios|signal\\.h|poll\\.h|dirent")
set(sdl "SDL")
set(player "libopenmpt")
set(encoder "libav|libsw")
set(x11 "X11/")
set(failures "")

# Appends to `failures` every line of the sources under `folder` that includes `pattern`, unless
# it includes `allowed` (an optional fourth argument).
function(forbid folder pattern why)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(source ${sources})
        file(STRINGS "${source}" hits REGEX "#include[ \t]*[<\"](${pattern})")
        if(ARGC GREATER 3 AND hits)
            list(FILTER hits EXCLUDE REGEX "#include[ \t]*[<\"](${ARGV3})")
        endif()
        foreach(hit ${hits})
            file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
            list(APPEND failures "${name} (${why}): ${hit}")
        endforeach()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(folder main display parts)
    forbid(${folder} "machine/|frontends/|app/|${sdl}|${player}|${encoder}|${x11}|${posix}"
           "the demo core sees the machine only through main/machine_services.h")
endforeach()
forbid(machine "frontends/|app/" "the machine sees no frontend")
forbid(machine "${player}|${encoder}|${x11}" "the machine's one outside library is SDL2")
forbid(sound "frontends/|app/" "the sound system sees no frontend")
forbid(sound "${sdl}|${encoder}|${x11}" "the sound system's one outside library is the player")
forbid(content "machine/|frontends/|app/" "the content generator sees no machine")
forbid(content "${sdl}|${player}|${encoder}|${x11}"
       "the content generator links neither the machine's nor the frontends' libraries")
forbid(app "${sdl}|${player}|${encoder}|${x11}" "the program reaches the libraries through the rooms")

file(GLOB frontend_entries LIST_DIRECTORIES true "${SOURCE_DIR}/frontends/*")
foreach(entry ${frontend_entries})
    if(IS_DIRECTORY "${entry}")
        get_filename_component(frontend "${entry}" NAME)
        forbid(frontends/${frontend} "frontends/[^/\"]+/" "a frontend includes no other frontend"
               "frontends/${frontend}/")
        # The window's SDL2 and X11, the capture's encoder; the others none.
        set(libraries "${sdl}|${player}|${encoder}|${x11}")
        set(why "a frontend includes only its own outside libraries")
        if(frontend STREQUAL "window")
            forbid(frontends/${frontend} "${libraries}" "${why}" "${sdl}|${x11}")
        elseif(frontend STREQUAL "capture")
            forbid(frontends/${frontend} "${libraries}" "${why}" "${encoder}")
        else()
            forbid(frontends/${frontend} "${libraries}" "${why}")
        endif()
    endif()
endforeach()
forbid(frontends "app/" "only app/ includes app/")
file(GLOB table_sources "${SOURCE_DIR}/frontends/*.cpp" "${SOURCE_DIR}/frontends/*.h")
foreach(source ${table_sources})
    file(STRINGS "${source}" hits REGEX "#include[ \t]*[<\"](${sdl}|${player}|${encoder}|${x11})")
    foreach(hit ${hits})
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND failures "${name} (the frontend table sees no outside library): ${hit}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES failures)

if(failures)
    list(JOIN failures "\n" report)
    message(FATAL_ERROR "Includes against the layout's direction:\n${report}")
endif()
