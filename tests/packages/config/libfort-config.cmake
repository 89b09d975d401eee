# A libfort package as the library installs it (fort.h and fort.hpp under include, the imported
# target libfort::fort), made over the subset.
get_filename_component(_fort_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET libfort::fort)
  add_library(libfort::fort STATIC IMPORTED)
  set_target_properties(libfort::fort PROPERTIES
    IMPORTED_LOCATION "${_fort_prefix}/lib/libfort.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_fort_prefix}/include")
endif()
unset(_fort_prefix)
set(libfort_FOUND TRUE)
