# Each layer is a library that sees only its own folders and the layers it
# links: its include root is a folder of the build holding links to its own
# source folders alone, so an include of a layer it may not use fails to
# compile instead of quietly working.
#
#   deza_layer(target folder...)   e.g. deza_layer(deza_update update)
function(deza_layer target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
