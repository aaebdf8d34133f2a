# vorn_embed_assets(<target> <folder> <namespace> <function> [DEPENDS <file>...]): a static
# library with the files of <folder> as an asset table returned by <namespace>::<function>().
# Without DEPENDS the folder's files at configure time are what the table depends on: the
# generator embeds whatever the folder holds, so its dependencies are globbed to match (these
# are data files, not compiled sources, which are listed by name everywhere).
# The generator (vorn_embed) and the shell's core library, which the table links, are defined
# in src/shell/.
function(vorn_embed_assets target folder namespace function)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "DEPENDS")
  if(arg_DEPENDS)
    set(files ${arg_DEPENDS})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:vorn_embed> assets "${folder}" "${out}" "${namespace}" "${function}"
    DEPENDS vorn_embed ${files}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  string(REGEX REPLACE "^vorn_" "" alias "${target}")
  add_library(vorn::${alias} ALIAS ${target})
  target_link_libraries(${target} PUBLIC vorn::shell_core)
  set_target_properties(${target} PROPERTIES VORN_GENERATED TRUE)
endfunction()
