# The probe of the .reg round trips, a winelib program that writes its keys and values through
# Wine's registry calls. Included by the Wine build (contract/wine/CMakeLists.txt).
add_executable(regfile_probe ${CONTRACT_DIR}/regfile/probeMain.cpp ${CONTRACT_DIR}/regfile/regFileProbe.cpp)
set_target_properties(regfile_probe PROPERTIES SUFFIX ".exe")
target_link_libraries(regfile_probe PRIVATE advapi32)
