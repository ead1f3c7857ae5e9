# Fails when an include runs against the layout's one direction: app -> frontends -> machine ->
# demo core. The core sees the machine only through main/machine_services.h (no machine/, frontends/, app/,
# library or POSIX headers), the machine and the sound system see no frontend, a frontend sees no
# other frontend, and nothing but app/ includes app/. Tests and benchmarks may include anything.
set(posix "unistd|fcntl|sys/|pthread|termios|signal\\.h|poll\\.h|dirent")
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
    forbid(${folder} "machine/|frontends/|app/|SDL|libopenmpt|${posix}"
           "the demo core sees the machine only through main/machine_services.h")
endforeach()
forbid(machine "frontends/|app/" "the machine sees no frontend")
forbid(sound "frontends/|app/" "the sound system sees no frontend")
forbid(content "machine/|frontends/|app/" "the content generator sees no machine")

file(GLOB frontend_entries LIST_DIRECTORIES true "${SOURCE_DIR}/frontends/*")
foreach(entry ${frontend_entries})
    if(IS_DIRECTORY "${entry}")
        get_filename_component(frontend "${entry}" NAME)
        forbid(frontends/${frontend} "frontends/[^/\"]+/" "a frontend includes no other frontend"
               "frontends/${frontend}/")
    endif()
endforeach()
forbid(frontends "app/" "only app/ includes app/")
list(REMOVE_DUPLICATES failures)

if(failures)
    list(JOIN failures "\n" report)
    message(FATAL_ERROR "Includes against the layout's direction:\n${report}")
endif()
