// The library as a JVM takes it: loaded with dlopen by System.load, its
// natives found with dlsym by name. On the board's target this is also the
// loader accepting the library's static TLS in a library opened late.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Load, EveryExportedNameResolvesInTheDlopenedLibrary) {
    void* lib = dlopen(PINLARK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();

    std::ifstream list(PINLARK_EXPORTED_SYMBOLS_FILE);
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name);) {
        if (!name.empty()) names.push_back(name);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << ": " << dlerror();
    }
    // Loaded without anything of ours, lastResult starts at 0.
    const int* lastResult = static_cast<const int*>(dlsym(lib, "lastResult"));
    ASSERT_NE(lastResult, nullptr);
    EXPECT_EQ(*lastResult, 0);
    EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
