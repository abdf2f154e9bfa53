#include "models/engine_option_sets.h"

#include <gtest/gtest.h>

#include <string>

namespace models_engine_option_sets_tests {

// The E-file sits beside the rover's file under the rover's name with an E
// first; a path that names no file gives nothing to rename.
TEST(RoverEFile, RenamesTheFirstLetterOfTheFileOnly)
{
    const struct {
        const char* rover;
        const char* eFile;
    } cases[] = {
        {"/data/job/Brover01.177", "/data/job/Erover01.177"},
        {"Bbase.000", "Ebase.000"},
        {"/data/Bdir.x/B1", "/data/Bdir.x/E1"},
        {"/data/job/", "/data/job/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RoverEFileOf(c.rover), c.eFile) << c.rover;
}

} // namespace models_engine_option_sets_tests
