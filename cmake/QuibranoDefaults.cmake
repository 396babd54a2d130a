# Per-target settings shared by every library, program and test:
# standard, warnings, and the sanitizers of the test build.

# Warnings are errors only in the test build: a release build must not stop
# on a compiler's false warning (GCC 12 at -O3 warns -Wrestrict on plain
# std::string concatenation).
option(QUIBRANO_WERROR "Treat warnings as errors (on in the test build)" OFF)

function(quibrano_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  # One option list, so a test build's command lines stay as they were and
  # the compiler cache keeps finding them.
  set(werror "")
  if(QUIBRANO_WERROR OR QUIBRANO_SANITIZE)
    set(werror -Werror)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra ${werror})
  if(QUIBRANO_SANITIZE)
    # -O1 keeps stack traces readable and makes the simulated-week tests fast.
    target_compile_options(${target} PRIVATE -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QUIBRANO_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Qt targets also run moc.
function(quibrano_qt_defaults target)
  quibrano_defaults(${target})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()
