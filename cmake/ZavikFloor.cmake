# zavik_floor(name dep...): the static library of one floor of src/, from the .cpp files
# of its folder and its subfolders (src/msgbase keeps each kind of base in one), using the
# floors below it.
function(zavik_floor name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(zavik_${name} STATIC ${sources})
    target_include_directories(zavik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zavik_${name} PUBLIC ${ARGN})
  else()
    add_library(zavik_${name} INTERFACE)
    target_include_directories(zavik_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zavik_${name} INTERFACE ${ARGN})
  endif()
endfunction()
