# The program folder (cmake --install) and its archive (cpack): a ZIP for Windows, a .tar.gz
# for Linux. Filled in below.
