# Fails when an object file of the vector kernels defines a weak symbol.
#
# Inline and template code of a header gets a weak definition in every
# object that uses it, and the linker keeps any one of them for the whole
# program: a copy compiled for AVX2 could then run on a CPU without it. The
# kernels' files keep all their code internal; this holds them to it.
#
#   cmake -DNM=<nm> -DOBJECTS=<object|object|...> -P no_weak_code.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "_avx[0-9]+")
    continue()
  endif()
  execute_process(COMMAND "${NM}" -C "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  # W: a weak symbol that is not a data object, that is weak code. (Weak
  # objects, V, are data the compilers share between objects: the
  # unwinder's personality pointer, the sanitizers' type descriptors.)
  string(REGEX MATCHALL "[^\n]* W [^\n]*" weak "${symbols}")
  if(weak)
    string(REPLACE ";" "\n  " listed "${weak}")
    message(FATAL_ERROR "${name} holds weak code, which another CPU could run:\n  ${listed}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no vector kernel objects among: ${OBJECTS}")
endif()
message(STATUS "${checked} vector kernel objects, no weak symbols")
