# Warnings that are really switched on for every target of ours; CI builds with -Werror.
option(ORVIK_WERROR "Treat warnings as errors" OFF)
function(orvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    $<$<BOOL:${ORVIK_WERROR}>:-Werror>)
endfunction()
