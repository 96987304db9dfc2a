# ORVIK_SANITIZE="address;undefined" or "thread": applied to every target of the tree.
if(ORVIK_SANITIZE)
  string(REPLACE ";" "," _orvik_san "${ORVIK_SANITIZE}")
  add_compile_options(-fsanitize=${_orvik_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_orvik_san})
  message(STATUS "Sanitizers: ${_orvik_san}")
endif()

# Fuzz builds: the whole tree carries libFuzzer's coverage counters, so the harnesses are guided by
# the code under test, not just by their own few lines.
if(ORVIK_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
