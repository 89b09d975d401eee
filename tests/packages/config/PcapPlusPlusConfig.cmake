# A PcapPlusPlus package as the library installs it (headers under include/pcapplusplus, the
# imported targets PcapPlusPlus::Packet++ and PcapPlusPlus::Common++), made over the subset.
get_filename_component(_pcpp_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET PcapPlusPlus::Common++)
  add_library(PcapPlusPlus::Common++ INTERFACE IMPORTED)
  set_target_properties(PcapPlusPlus::Common++ PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_pcpp_prefix}/include/pcapplusplus")
endif()
if(NOT TARGET PcapPlusPlus::Packet++)
  add_library(PcapPlusPlus::Packet++ STATIC IMPORTED)
  set_target_properties(PcapPlusPlus::Packet++ PROPERTIES
    IMPORTED_LOCATION "${_pcpp_prefix}/lib/libPacket++.a"
    INTERFACE_LINK_LIBRARIES PcapPlusPlus::Common++)
endif()
unset(_pcpp_prefix)
set(PcapPlusPlus_FOUND TRUE)
