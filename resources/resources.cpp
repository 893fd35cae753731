// The resource tree itself is compiled by rcc (see CMakeLists.txt); its registration runs from
// rcc's static initialiser, which Qt links whole into every program that links this library.
namespace morvzarn_resources {
} // namespace morvzarn_resources
