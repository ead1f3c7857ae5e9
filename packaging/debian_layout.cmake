# Run by CPack in the staging folder before it packs, for what Debian has otherwise than a plain
# install: games in /usr/games (one level deep like bin/, so the data is still ../share/textdemo
# beside the binary), manual pages and the changelog gzipped (-9n: the smallest, without a time
# stamp, so the package is reproducible).
set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${staging}/bin/textdemo")
    message(FATAL_ERROR "no textdemo binary under ${staging}/bin")
endif()
file(MAKE_DIRECTORY "${staging}/games")
file(GLOB programs RELATIVE "${staging}/bin" "${staging}/bin/*")
foreach(program IN LISTS programs)
    file(RENAME "${staging}/bin/${program}" "${staging}/games/${program}")
endforeach()
file(REMOVE_RECURSE "${staging}/bin")

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${staging}/share/*")
list(FILTER staged INCLUDE REGEX "/man/man6/[^/]+\\.6$|/doc/textdemo/changelog$")
foreach(file IN LISTS staged)
    execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
