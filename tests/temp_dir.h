// A directory of this test program's own for the files a unit test writes,
// so that two users, or two checkouts tested at once, never share a path.
#ifndef TEMP_DIR_H
#define TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>

// Where the tests make their directories: $TMPDIR, else /tmp.
inline std::string tempBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// Made on first use below tempBase(), removed with everything in it at exit.
inline const std::string& testDirectory()
{
    struct Made {
        std::string path = tempBase() + "/eep2hex-unit-XXXXXX";
        Made()
        {
            if (!mkdtemp(&path[0])) abort();
            path += '/';
        }
        ~Made()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Made made;
    return made.path;
}

#endif
