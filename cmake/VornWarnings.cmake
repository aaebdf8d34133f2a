# The warnings every target of ours is built with: vorn::warnings, and
# vorn_apply_warnings(<dir>), which links it to every library and program defined in <dir> and
# below, but the generated asset tables (data written as code, marked VORN_GENERATED).
# VORN_WERROR makes the warnings errors.
add_library(vorn_warnings INTERFACE)
add_library(vorn::warnings ALIAS vorn_warnings)
target_compile_options(vorn_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wpedantic
                                               $<$<BOOL:${VORN_WERROR}>:-Werror>)

function(vorn_apply_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(generated ${target} VORN_GENERATED)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$" AND NOT generated)
      target_link_libraries(${target} PRIVATE vorn::warnings)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vorn_apply_warnings(${subdirectory})
  endforeach()
endfunction()
