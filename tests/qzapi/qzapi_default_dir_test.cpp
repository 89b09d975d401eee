// Runs in the sandbox: uses the default simulation folder under /var/run.
#include "sandbox.h"
#include <qzapi/qzapi.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char* const kDefaultDir = "/var/run/vyx/qzsim";

// Opens a session with null params, reads only the port count by passing a null list, then closes
// again, so each call sees a fresh open of whatever folder the library picks. EXPECT rather than
// ASSERT keeps the helper returning a value, which stays 0 if the get fails.
uint32_t portCount()
{
    qz_handle_t h = 0;
    EXPECT_EQ(qz_api_open(nullptr, &h), QZ_STATUS_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(qz_api_port_device_get(h, 1, 0, nullptr, &count), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_api_close(&h), QZ_STATUS_SUCCESS);
    return count;
}

TEST(QzApiDefaultDir, UsedWhenQzSimDirIsUnsetOrEmpty)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "needs the sandbox: it writes " << kDefaultDir;
    }
    // The first step needs no folder at all and no QZ_SIM_DIR, so the library falls back to its
    // built-in switch of nine ports.
    fs::remove_all(kDefaultDir);
    unsetenv("QZ_SIM_DIR");
    EXPECT_EQ(portCount(), 9u) << "no folder: the default switch";
    EXPECT_FALSE(fs::exists(kDefaultDir)) << "the library must not create the folder";

    fs::create_directories(kDefaultDir);
    std::ofstream(std::string(kDefaultDir) + "/switch.json") << R"({"ports": [{"logical_port": 1}]})";
    std::ofstream(std::string(kDefaultDir) + "/trace.log");
    // An empty QZ_SIM_DIR is treated like an unset one; the single port read from the default
    // folder's switch.json proves that folder was used.
    setenv("QZ_SIM_DIR", "", 1);
    EXPECT_EQ(portCount(), 1u);

    std::ifstream trace(std::string(kDefaultDir) + "/trace.log");
    std::stringstream text;
    text << trace.rdbuf();
    EXPECT_NE(text.str().find("qz_api_port_device_get handle="), std::string::npos) << text.str();
    // thresholds.json appears even though no threshold was set, so the session writes it without
    // any telemetry set-up.
    EXPECT_TRUE(fs::exists(std::string(kDefaultDir) + "/thresholds.json"));
    // Removes the parent tree as well, so a later run starts again with no folder.
    fs::remove_all("/var/run/vyx");
}

} // namespace
