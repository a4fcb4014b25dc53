// The loopback FTP peer of the import tests, shared with the window's import tests.
#include "tests/comm/rig_support.cpp"
