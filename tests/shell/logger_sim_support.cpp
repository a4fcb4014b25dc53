// The data logger's memory simulator of the import tests, shared with the window's tests.
#include "tests/comm/logger_sim_support.cpp"
