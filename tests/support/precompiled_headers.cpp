// Carries the precompiled header the test programs share (cmake/QvHelpers.cmake); it tests nothing.
