/*
 * Tests the qzapi simulated switch through its C API, one session per test, with the fixture
 * pointing QZ_SIM_DIR at a SimFolder. The tests write switch.json to describe the switch and write
 * fail to inject statuses. They read back thresholds.json for the programmed state and trace.log
 * for the call record. They follow the daemon's order of calls: open, telemetry init, span
 * attributes, port list, threshold changes, LAG walk, de-init, close. Besides status codes, they
 * check that refused calls leave their outputs untouched, that records keep their byte positions,
 * and that bad input produces exactly one syslog warning, captured with LogCapture.
 */
#include <qzapi/qzapi.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "sim_folder.h"

#include <json/json.h>

#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Defined in the C-compiled check file; it returns 1 only when every size and constant there
// matches.
extern "C" int qz_header_c_check(void);

namespace {

namespace fs = std::filesystem;

// Numbers appear both as JSON numbers and as hex strings, for example "0x10000" is 65536 and
// "0x20" is 32. The third port uses each field's maximum, 255 and 4294967295. Both members of LAG
// 7 are logical ports listed under "ports", which the loader requires. The second LAG has no
// "members" key and so has zero members.
const char* const kSwitchJson = R"({
  "span": {"occupancy_unit": 208, "latency_unit": "0x20"},
  "ports": [
    {"first_word": 3, "module": 0, "lane_bitmap": 0, "logical_port": "0x10000"},
    {"module": 2, "lane_bitmap": "0x10", "logical_port": 66048},
    {"first_word": 0, "module": 255, "lane_bitmap": 255, "logical_port": 4294967295}
  ],
  "lags": [
    {"id": 7, "members": [66048, "0xffffffff"]},
    {"id": "0x20002"}
  ]
})";

class QzApiTest : public ::testing::Test {
protected:
    // Removes the fail file before closing, so that an injected status cannot refuse the close.
    // Otherwise the session would stay open, and the next test's open would get
    // QZ_STATUS_ALREADY_INITIALIZED.
    void TearDown() override
    {
        if (handle_ != 0) {
            qz_handle_t h = handle_;
            sim.remove("fail");
            EXPECT_EQ(qz_api_close(&h), QZ_STATUS_SUCCESS);
        }
    }

    // The ASSERTs here only return from this helper, not from the test, so a failed open lets the
    // caller go on with handle_ still 0.
    void open()
    {
        ASSERT_EQ(qz_api_open(nullptr, &handle_), QZ_STATUS_SUCCESS);
        ASSERT_NE(handle_, 0u);
    }

    // qz_api_tele_threshold_set answers QZ_STATUS_MODULE_UNINITIALIZED until this init succeeds;
    // zeroed params are enough.
    void openWithTelemetry()
    {
        open();
        qz_tele_params_t params{};
        ASSERT_EQ(qz_api_tele_init_set(handle_, &params), QZ_STATUS_SUCCESS);
    }

    // Uses the two-call pattern: first a null list to learn the count, then a list of that size,
    // which must come back with the same count.
    std::vector<qz_port_attributes_t> ports()
    {
        uint32_t count = 0;
        EXPECT_EQ(qz_api_port_device_get(handle_, 1, 0, nullptr, &count), QZ_STATUS_SUCCESS);
        std::vector<qz_port_attributes_t> list(count);
        EXPECT_EQ(qz_api_port_device_get(handle_, 1, 0, list.data(), &count), QZ_STATUS_SUCCESS);
        EXPECT_EQ(count, list.size());
        return list;
    }

    // Parses the thresholds.json array that the library rewrites; each element is one programmed
    // key, so size() counts keys.
    Json::Value thresholds() const
    {
        Json::Value v;
        std::istringstream in(sim.read("thresholds.json"));
        in >> v;
        return v;
    }

    vyx::test::SimFolder sim{"QZ_SIM_DIR", vyx::test::SimTrace::Off};
    qz_handle_t handle_ = 0;
};

// A threshold as the daemon builds it.
struct Threshold {
    // Value-initialised so the key's reserved bytes are zero, because the library rejects a key
    // with non-zero padding.
    qz_tele_threshold_key_t key{};
    qz_tele_threshold_data_t data{};
};

// Builds a record that passes every consistency check: data.type mirrors the key type, and
// data_value equals value. Latency thresholds get the latency data type and a latency_value equal
// to value; every other type gets percentage data and latency_value 0. For example, threshold(3,
// 66048, 5, 1000) gives data_type 3, data_value 1000 and latency_value 1000, as the trace test
// expects. The record tests then break one of these rules at a time.
Threshold threshold(uint32_t type, qz_port_log_id_t port, uint8_t index, int32_t value)
{
    Threshold t;
    t.key.type = type;
    t.key.log_port = port;
    t.key.index = index;
    t.data.type = type;
    t.data.value = value;
    t.data.data_type = type == QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY ? QZ_TELE_THRESHOLD_DATA_TYPE_LATENCY
                                                                    : QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE;
    t.data.data_value = value;
    t.data.latency_value = type == QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY ? value : 0;
    return t;
}

TEST(QzApiHeader, CompilesAsCAndKeepsTheByteLayout)
{
    // Passes only if the struct sizes 12, 20, 32 and 8 and the ADD value 15 hold when compiled as
    // C.
    EXPECT_EQ(qz_header_c_check(), 1);
}

TEST_F(QzApiTest, OpenAndCloseRules)
{
    // Only one session may be open at a time. A refused open leaves the caller's handle as it was,
    // and close resets the handle to 0 only on success.
    EXPECT_EQ(qz_api_open(nullptr, nullptr), QZ_STATUS_PARAM_NULL);
    open();
    const qz_handle_t first = handle_;

    qz_handle_t second = 12345;
    EXPECT_EQ(qz_api_open(nullptr, &second), QZ_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(second, 12345u) << "a refused open must not touch the handle";

    qz_span_attrs_t attrs{};
    EXPECT_EQ(qz_api_span_attributes_get(first + 1, &attrs), QZ_STATUS_INVALID_HANDLE);
    EXPECT_EQ(qz_api_close(nullptr), QZ_STATUS_PARAM_NULL);
    qz_handle_t wrong = first + 1;
    EXPECT_EQ(qz_api_close(&wrong), QZ_STATUS_INVALID_HANDLE);
    EXPECT_EQ(wrong, first + 1);

    EXPECT_EQ(qz_api_close(&handle_), QZ_STATUS_SUCCESS);
    EXPECT_EQ(handle_, 0u);
    qz_handle_t stale = first;
    EXPECT_EQ(qz_api_span_attributes_get(stale, &attrs), QZ_STATUS_INVALID_HANDLE);
    EXPECT_EQ(qz_api_close(&stale), QZ_STATUS_INVALID_HANDLE);

    // The reopened session hands out a different handle, so a stale copy of the first handle is
    // still refused.
    open();
    EXPECT_NE(handle_, first) << "a new session must not accept an old handle";
    EXPECT_EQ(qz_api_span_attributes_get(first, &attrs), QZ_STATUS_INVALID_HANDLE);
    EXPECT_EQ(qz_api_span_attributes_get(handle_, &attrs), QZ_STATUS_SUCCESS);
}

// Without switch.json the library uses a built-in switch with occupancy unit 256 and latency unit
// 64. It has nine ports: a CPU port with a non-zero first_word, then modules 0 to 7 with lanes
// 0x0F and logical port 0x10100 + 0x100 * m, so module 2 is 0x10300. It also has one LAG.
TEST_F(QzApiTest, DefaultSwitchWithoutSwitchJson)
{
    open();
    qz_span_attrs_t attrs{};
    ASSERT_EQ(qz_api_span_attributes_get(handle_, &attrs), QZ_STATUS_SUCCESS);
    EXPECT_EQ(attrs.occupancy_unit, 256u);
    EXPECT_EQ(attrs.latency_unit, 64u);

    auto list = ports();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_NE(list[0].first_word, 0u) << "the CPU port comes first";
    for (uint8_t m = 0; m < 8; ++m) {
        const auto& p = list[m + 1u];
        SCOPED_TRACE("module " + std::to_string(m));
        EXPECT_EQ(p.first_word, 0u);
        EXPECT_EQ(p.module, m);
        EXPECT_EQ(p.lane_bitmap, 0x0F);
        EXPECT_EQ(p.logical_port, 0x10100u + 0x100u * m);
    }

    uint32_t count = 0;
    ASSERT_EQ(qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 0, nullptr, nullptr, &count),
              QZ_STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
}

// Checks each 32-byte record at fixed offsets: first_word at byte 0, module at 12, lane_bitmap at
// 14 and logical_port at 24. Every other byte must be zero.
TEST_F(QzApiTest, PortsAtTheirBytePositionsAsTheDaemonReadsThem)
{
    sim.write("switch.json", kSwitchJson);
    open();

    uint32_t count = 0;
    ASSERT_EQ(qz_api_port_device_get(handle_, 1, 0, nullptr, &count), QZ_STATUS_SUCCESS);
    ASSERT_EQ(count, 3u);
    std::vector<qz_port_attributes_t> list(count);
    ASSERT_EQ(qz_api_port_device_get(handle_, 1, 0, list.data(), &count), QZ_STATUS_SUCCESS);
    ASSERT_EQ(count, 3u);

    // read back through raw bytes, as a reader that knows only the positions does
    auto u32 = [](const uint8_t* b, size_t at) {
        uint32_t v;
        // memcpy avoids an unaligned read at offsets within the raw bytes.
        std::memcpy(&v, b + at, 4);
        return v;
    };
    struct Expect {
        uint32_t firstWord;
        uint8_t module;
        uint8_t laneBitmap;
        uint32_t logicalPort;
    };
    // A missing "first_word" reads as 0, and "0x10" gives a lane bitmap of 16.
    const std::vector<Expect> expected = {{3, 0, 0, 0x10000}, {0, 2, 0x10, 66048}, {0, 255, 255, 0xFFFFFFFF}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("port record " + std::to_string(i));
        const auto* b = reinterpret_cast<const uint8_t*>(&list[i]);
        EXPECT_EQ(u32(b, 0), expected[i].firstWord);
        EXPECT_EQ(b[12], expected[i].module);
        EXPECT_EQ(b[14], expected[i].laneBitmap);
        EXPECT_EQ(u32(b, 24), expected[i].logicalPort);
        for (size_t at : {4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31}) {
            EXPECT_EQ(b[at], 0) << "byte " << at;
        }
    }

    // a short list gets the first records only, and the count says how many
    std::vector<qz_port_attributes_t> shortList(2);
    // On input the count is the list's capacity; on output it is the number of records written,
    // here the first two of three.
    count = 2;
    ASSERT_EQ(qz_api_port_device_get(handle_, 1, 0, shortList.data(), &count), QZ_STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(shortList[1].logical_port, 66048u);

    EXPECT_EQ(qz_api_port_device_get(handle_, 1, 0, nullptr, nullptr), QZ_STATUS_PARAM_NULL);
    // Only device 1 and swid 0 exist; any other value is QZ_STATUS_ENTRY_NOT_FOUND rather than a
    // parameter error.
    EXPECT_EQ(qz_api_port_device_get(handle_, 2, 0, nullptr, &count), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(qz_api_port_device_get(handle_, 1, 1, nullptr, &count), QZ_STATUS_ENTRY_NOT_FOUND);
}

TEST_F(QzApiTest, SpanAttributesAndLagsFromSwitchJson)
{
    sim.write("switch.json", kSwitchJson);
    open();

    qz_span_attrs_t attrs;
    // Filling the struct with 0xAB first shows that the call itself writes zeros into the reserved
    // bytes.
    std::memset(&attrs, 0xAB, sizeof attrs);
    ASSERT_EQ(qz_api_span_attributes_get(handle_, &attrs), QZ_STATUS_SUCCESS);
    EXPECT_EQ(attrs.occupancy_unit, 208u);
    EXPECT_EQ(attrs.latency_unit, 32u);
    EXPECT_EQ(attrs.reserved[0], 0);
    EXPECT_EQ(attrs.reserved[1], 0);
    EXPECT_EQ(qz_api_span_attributes_get(handle_, nullptr), QZ_STATUS_PARAM_NULL);

    // the daemon's LAG walk: count with 17, ids with 27, then each LAG's members
    uint32_t count = 0;
    ASSERT_EQ(qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 0, nullptr, nullptr, &count),
              QZ_STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The id list is sized from the first call's count, matching the daemon's GET then GET_FIRST
    // order.
    std::vector<qz_lag_id_t> ids(count);
    ASSERT_EQ(qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET_FIRST, 0, 0, nullptr, ids.data(), &count),
              QZ_STATUS_SUCCESS);
    EXPECT_EQ(ids, (std::vector<qz_lag_id_t>{7, 0x20002}));

    uint32_t n = 0;
    ASSERT_EQ(qz_api_lag_port_group_get(handle_, 0, 7, nullptr, &n), QZ_STATUS_SUCCESS);
    ASSERT_EQ(n, 2u);
    std::vector<qz_port_log_id_t> members(n);
    ASSERT_EQ(qz_api_lag_port_group_get(handle_, 0, 7, members.data(), &n), QZ_STATUS_SUCCESS);
    EXPECT_EQ(members, (std::vector<qz_port_log_id_t>{66048, 0xFFFFFFFF}));
    // Setting n to 5 first shows that a LAG without members overwrites the count with 0 rather
    // than leaving it as it was.
    n = 5;
    ASSERT_EQ(qz_api_lag_port_group_get(handle_, 0, 0x20002, nullptr, &n), QZ_STATUS_SUCCESS);
    EXPECT_EQ(n, 0u);

    struct Row {
        const char* why;
        std::function<qz_status_t()> call;
        qz_status_t expected;
    };
    // Each row is a refused LAG call; n is shared, so every row has a valid count pointer except
    // the null-count rows.
    const std::vector<Row> rows = {
        {"unknown LAG", [&] { return qz_api_lag_port_group_get(handle_, 0, 8, nullptr, &n); },
         QZ_STATUS_ENTRY_NOT_FOUND},
        {"members without count", [&] { return qz_api_lag_port_group_get(handle_, 0, 7, nullptr, nullptr); },
         QZ_STATUS_PARAM_NULL},
        {"iteration with a non-listing command",
         [&] { return qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_ADD, 0, 0, nullptr, nullptr, &n); },
         QZ_STATUS_CMD_UNSUPPORTED},
        {"iteration with a filter",
         [&] {
             // Even an all-zero filter is refused, so only a null filter pointer is accepted.
             qz_lag_filter_t filter{};
             return qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 0, &filter, nullptr, &n);
         },
         QZ_STATUS_UNSUPPORTED},
        {"iteration from a LAG id",
         [&] { return qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 7, nullptr, nullptr, &n); },
         QZ_STATUS_PARAM_ERROR},
        {"iteration without count",
         [&] { return qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 0, nullptr, nullptr, nullptr); },
         QZ_STATUS_PARAM_NULL},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.call(), row.expected) << row.why;
    }
}

// Each bad switch.json must make the open return QZ_STATUS_SIM_CONFIG_ERROR and leave the handle
// at 99. It must also log exactly one LOG_WARNING that starts with "qzapi: ", the file path and
// the row's reason. rfind with position 0 is a prefix test. Duplicate keys and text after the
// document count as invalid JSON.
TEST_F(QzApiTest, InvalidSwitchJsonFailsTheOpen)
{
    struct Row {
        const char* why;
        std::string text;
        std::string reason; // how the syslog warning starts, after the path
    };
    const std::vector<Row> rows = {
        {"not JSON", "{\"span\": ", "not valid JSON: "},
        {"text after the document", "{} {}", "not valid JSON: "},
        {"root not an object", "[]", "switch: not an object"},
        {"unknown top-level key", R"({"port": []})", "switch: unknown key \"port\""},
        {"unknown port key", R"({"ports": [{"modul": 1}]})", "ports[0]: unknown key \"modul\""},
        {"module out of range", R"({"ports": [{}, {"module": 256}]})", "ports[1].module: 256 is not a number from 0 to 255"},
        {"negative number", R"({"ports": [{"logical_port": -1}]})",
         "ports[0].logical_port: -1 is not a number from 0 to 4294967295"},
        {"fraction", R"({"ports": [{"lane_bitmap": 1.5}]})", "ports[0].lane_bitmap: 1.5 is not a number from 0 to 255"},
        {"text that is no number", R"({"ports": [{"lane_bitmap": "0xZZ"}]})",
         "ports[0].lane_bitmap: \"0xZZ\" is not a number from 0 to 255"},
        {"latency unit out of range", R"({"span": {"latency_unit": 65536}})",
         "span.latency_unit: 65536 is not a number from 0 to 65535"},
        {"ports not an array", R"({"ports": {}})", "ports: not an array"},
        {"LAG without id", R"({"lags": [{"members": []}]})", "lags[0]: no \"id\""},
        {"LAG listed twice", R"({"lags": [{"id": 1}, {"id": 1}]})", "lags[1].id: LAG 1 is listed twice"},
        {"LAG member that is no port", R"({"ports": [{"logical_port": 5}], "lags": [{"id": 1, "members": [6]}]})",
         "lags[0].members[0]: 6 is no logical port of \"ports\""},
        {"duplicate key", R"({"span": {}, "span": {}})", "not valid JSON: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": " + row.text);
        // A new capture per row, so each row sees only its own warning.
        vyx::test::LogCapture log;
        sim.write("switch.json", row.text);
        qz_handle_t h = 99;
        EXPECT_EQ(qz_api_open(nullptr, &h), QZ_STATUS_SIM_CONFIG_ERROR);
        EXPECT_EQ(h, 99u);
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << log.dump();
        EXPECT_EQ(entries[0].priority, LOG_WARNING);
        EXPECT_EQ(entries[0].text.rfind("qzapi: " + sim.path() + "/switch.json: " + row.reason, 0), 0u) << log.dump();
    }
    // A valid file with a LAG member taken from "ports" must still open, showing that the checks
    // accept correct input; TearDown closes it.
    sim.write("switch.json", R"({"ports": [{"logical_port": 5}], "lags": [{"id": 1, "members": [5]}]})");
    open();
}

TEST_F(QzApiTest, ThresholdsKeptPerKey)
{
    sim.write("switch.json", kSwitchJson);
    open();
    const auto q = threshold(QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER, 66048, 3, 50);
    // A threshold change before telemetry init is refused; init succeeds once, and a second init
    // is refused.
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, q.key, q.data), QZ_STATUS_MODULE_UNINITIALIZED);
    qz_tele_params_t params{};
    ASSERT_EQ(qz_api_tele_init_set(handle_, &params), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_api_tele_init_set(handle_, &params), QZ_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(thresholds().size(), 0u) << "an open starts with no thresholds";

    // EDIT and DELETE need an existing key, and ADD creates one.
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_EDIT, q.key, q.data), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, q.key, q.data), QZ_STATUS_ENTRY_NOT_FOUND);
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, q.key, q.data), QZ_STATUS_SUCCESS);

    // same port and index, other types, and another index: each a key of its own
    const auto lat = threshold(QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY, 66048, 3, 0xFFFFF);
    const auto pg = threshold(QZ_PORT_THRESHOLD_TYPE_PG_BUFFER, 66048, 3, 0);
    const auto q7 = threshold(QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER, 66048, 7, 100);
    for (const auto* t : {&lat, &pg, &q7}) {
        ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, t->key, t->data), QZ_STATUS_SUCCESS);
    }
    const auto q20 = threshold(QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER, 66048, 3, 20);
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_EDIT, q20.key, q20.data), QZ_STATUS_SUCCESS);
    // an add over an existing entry replaces it (a retried add after a partial failure)
    const auto pg9 = threshold(QZ_PORT_THRESHOLD_TYPE_PG_BUFFER, 66048, 3, 9);
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, pg9.key, pg9.data), QZ_STATUS_SUCCESS);

    // The four entries are ordered by type, then index, not by the order they were added. The pg
    // entry holds 9 because the second ADD replaced 0, and queue index 3 holds 20 after the EDIT.
    Json::Value state = thresholds();
    ASSERT_EQ(state.size(), 4u) << sim.read("thresholds.json");
    // Formats an entry as type/port/index=value,data_type,data_value,latency_value, where
    // data_type is 2 for percentage and 3 for latency.
    auto entry = [](const Json::Value& e) {
        return std::to_string(e["type"].asUInt()) + "/" + std::to_string(e["log_port"].asUInt()) + "/" +
               std::to_string(e["index"].asUInt()) + "=" + std::to_string(e["value"].asInt()) + "," +
               std::to_string(e["data_type"].asUInt()) + "," + std::to_string(e["data_value"].asInt()) + "," +
               std::to_string(e["latency_value"].asInt());
    };
    EXPECT_EQ(entry(state[0]), "1/66048/3=20,2,20,0");
    EXPECT_EQ(entry(state[1]), "1/66048/7=100,2,100,0");
    EXPECT_EQ(entry(state[2]), "2/66048/3=9,2,9,0");
    EXPECT_EQ(entry(state[3]), "3/66048/3=1048575,3,1048575,1048575");

    // a delete needs only the key
    qz_tele_threshold_data_t zero{};
    // A delete checks only the key, so zeroed data is accepted; a second delete finds nothing.
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, q.key, zero), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, q.key, zero), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_EDIT, q.key, q.data), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(thresholds().size(), 3u);

    // de-init keeps what is programmed but refuses further programming
    ASSERT_EQ(qz_api_tele_deinit_set(handle_), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_api_tele_deinit_set(handle_), QZ_STATUS_MODULE_UNINITIALIZED);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, lat.key, zero), QZ_STATUS_MODULE_UNINITIALIZED);
    ASSERT_EQ(qz_api_close(&handle_), QZ_STATUS_SUCCESS);
    EXPECT_EQ(thresholds().size(), 3u) << "close leaves the last state for inspection";

    // a new session starts empty
    openWithTelemetry();
    EXPECT_EQ(thresholds().size(), 0u);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, lat.key, zero), QZ_STATUS_ENTRY_NOT_FOUND);
}

// Each row builds a threshold on port 0xFFFFFFFF, index 0, then breaks one rule. Buffer types
// accept percentages from 0 to 100, latency accepts up to 0xFFFFF, the index must be 0 to 7, the
// type 1 to 3, and the key padding must be zero. Data must agree with the key. Only listing
// commands give QZ_STATUS_CMD_UNSUPPORTED. A delete with index 9 gives
// QZ_STATUS_PARAM_EXCEEDS_RANGE rather than QZ_STATUS_ENTRY_NOT_FOUND, so the key is checked
// before the lookup.
TEST_F(QzApiTest, ThresholdRecordsAreChecked)
{
    sim.write("switch.json", kSwitchJson);
    openWithTelemetry();

    using Change = std::function<void(Threshold&)>;
    struct Row {
        const char* why;
        uint32_t type;
        int32_t value;
        Change change;
        qz_access_cmd cmd;
        qz_status_t expected;
    };
    const Change none = [](Threshold&) {};
    const std::vector<Row> rows = {
        {"queue buffer at 100", 1, 100, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_SUCCESS},
        {"pg buffer at 0", 2, 0, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_SUCCESS},
        {"latency at its maximum", 3, 0xFFFFF, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_SUCCESS},
        {"queue buffer at 101", 1, 101, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_EXCEEDS_RANGE},
        {"negative value", 2, -1, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_EXCEEDS_RANGE},
        {"latency past its maximum", 3, 0x100000, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_EXCEEDS_RANGE},
        {"listing command", 1, 5, none, QZ_ACCESS_CMD_GET, QZ_STATUS_CMD_UNSUPPORTED},
        {"type 0", 0, 5, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_ERROR},
        {"type 4", 4, 5, none, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_ERROR},
        {"index 8", 1, 5, [](Threshold& t) { t.key.index = 8; }, QZ_ACCESS_CMD_ADD, QZ_STATUS_PARAM_EXCEEDS_RANGE},
        {"key padding not zero", 1, 5, [](Threshold& t) { t.key.reserved[2] = 1; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_PARAM_ERROR},
        {"port the switch lacks", 1, 5, [](Threshold& t) { t.key.log_port = 66049; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_ENTRY_NOT_FOUND},
        {"data type differs from key type", 1, 5, [](Threshold& t) { t.data.type = 2; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_PARAM_ERROR},
        {"latency with percentage data", 3, 5,
         [](Threshold& t) { t.data.data_type = QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_PARAM_ERROR},
        {"second value differs", 1, 5, [](Threshold& t) { t.data.data_value = 6; }, QZ_ACCESS_CMD_EDIT,
         QZ_STATUS_PARAM_ERROR},
        {"latency value on a buffer type", 2, 5, [](Threshold& t) { t.data.latency_value = 5; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_PARAM_ERROR},
        {"latency value missing", 3, 5, [](Threshold& t) { t.data.latency_value = 0; }, QZ_ACCESS_CMD_ADD,
         QZ_STATUS_PARAM_ERROR},
        {"delete checks the key", 1, 5, [](Threshold& t) { t.key.index = 9; }, QZ_ACCESS_CMD_DELETE,
         QZ_STATUS_PARAM_EXCEEDS_RANGE},
    };
    for (const auto& row : rows) {
        // 0xFFFFFFFF is the third port of kSwitchJson, while 66049 in the port row is not listed.
        Threshold t = threshold(row.type, 0xFFFFFFFF, 0, row.value);
        row.change(t);
        EXPECT_EQ(qz_api_tele_threshold_set(handle_, row.cmd, t.key, t.data), row.expected) << row.why;
    }
    // Only the first three rows succeed, one per type at index 0, so three keys remain.
    EXPECT_EQ(thresholds().size(), 3u) << "only the accepted adds are programmed";
}

// Fail lines have the form "FUNCTION STATUS [COUNT]", and the status may be hex such as 0x7. For
// each call the first line naming the function applies. Its count goes down by one and is
// rewritten in decimal, and the line is removed once the count is used up. A line without a count
// applies to every call. Comment lines stay, and a malformed line stays in the file but is warned
// about once.
TEST_F(QzApiTest, FailLinesInjectStatuses)
{
    open();
    vyx::test::LogCapture log;
    sim.write("fail",
          "# comment stays\n"
          "qz_api_span_attributes_get 0x7 2\n"
          "not a rule\n"
          "qz_api_port_device_get 9\n"
          "qz_api_span_attributes_get 3\n");

    qz_span_attrs_t attrs;
    for (int i = 0; i < 2; ++i) {
        std::memset(&attrs, 0xAB, sizeof attrs);
        EXPECT_EQ(qz_api_span_attributes_get(handle_, &attrs), 7u) << "call " << i;
        // An injected status returns before the call does anything else, so the output keeps its
        // 0xAB fill.
        EXPECT_EQ(attrs.occupancy_unit, 0xABABABABu) << "an injected failure does nothing else";
        if (i == 0) {
            EXPECT_NE(sim.read("fail").find("qz_api_span_attributes_get 7 1\n"), std::string::npos) << sim.read("fail");
        }
    }
    // the counted line is used up; the next line for the function applies to every call
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qz_api_span_attributes_get(handle_, &attrs), 3u);
        uint32_t count = 77;
        EXPECT_EQ(qz_api_port_device_get(handle_, 1, 0, nullptr, &count), 9u);
        EXPECT_EQ(count, 77u);
    }
    // Only the counted line is gone; the malformed line remains, and the next reading of the file
    // gives no second warning.
    EXPECT_EQ(sim.read("fail"), "# comment stays\nnot a rule\nqz_api_port_device_get 9\nqz_api_span_attributes_get 3\n");
    const std::vector<vyx::test::LogEntry> warned = {
        {LOG_WARNING, "qzapi: " + sim.path() + "/fail: line 2 is not \"FUNCTION STATUS [COUNT]\", ignored: not a rule"}};
    EXPECT_EQ(log.entries(), warned) << "a bad line is reported once: " << log.dump();

    // an injected success does nothing either
    sim.write("fail", "qz_api_close 0 1\n");
    qz_handle_t h = handle_;
    EXPECT_EQ(qz_api_close(&h), QZ_STATUS_SUCCESS);
    EXPECT_EQ(h, handle_);
    qz_span_attrs_t good{};
    EXPECT_EQ(qz_api_span_attributes_get(handle_, &good), QZ_STATUS_SUCCESS) << "the handle is still open";
    EXPECT_EQ(sim.read("fail"), "");

    sim.write("fail", "qz_api_tele_threshold_set 4 1\n");
    qz_tele_params_t params{};
    ASSERT_EQ(qz_api_tele_init_set(handle_, &params), QZ_STATUS_SUCCESS);
    const auto t = threshold(1, 0x10100, 0, 5);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, t.key, t.data), 4u);
    EXPECT_EQ(thresholds().size(), 0u);
    EXPECT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, t.key, t.data), QZ_STATUS_SUCCESS);

    // lines apply in order: three calls pass untouched, the fourth fails, the fifth is real
    sim.write("fail", "qz_api_tele_threshold_set 0 3\nqz_api_tele_threshold_set 5 1\n");
    std::vector<qz_status_t> statuses;
    for (uint8_t index = 1; index <= 5; ++index) {
        const auto ti = threshold(1, 0x10100, index, 5);
        statuses.push_back(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, ti.key, ti.data));
    }
    EXPECT_EQ(statuses, (std::vector<qz_status_t>{0, 0, 0, 5, 0}));
    EXPECT_EQ(thresholds().size(), 2u) << sim.read("thresholds.json");
}

// Each API call appends one trace line: the function name, its inputs with pointers shown as ptr
// or null, the outputs prefixed with out., and the status. The injected 1 on de-init shows that
// traced statuses include injected ones.
TEST_F(QzApiTest, TraceLinesDecodeArgumentsAndRecords)
{
    sim.write("switch.json", kSwitchJson);
    sim.write("trace.log", "");
    sim.write("fail", "qz_api_tele_deinit_set 1 1\n");

    // the daemon's sequence: set-up, lane map, one threshold, LAG walk, shutdown
    ASSERT_EQ(qz_api_open(nullptr, &handle_), QZ_STATUS_SUCCESS);
    qz_tele_params_t params{};
    ASSERT_EQ(qz_api_tele_init_set(handle_, &params), QZ_STATUS_SUCCESS);
    qz_span_attrs_t attrs{};
    ASSERT_EQ(qz_api_span_attributes_get(handle_, &attrs), QZ_STATUS_SUCCESS);
    ports();
    auto t = threshold(QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY, 66048, 5, 1000);
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_ADD, t.key, t.data), QZ_STATUS_SUCCESS);
    // A non-zero padding byte makes the delete fail with QZ_STATUS_PARAM_ERROR, traced as status=3
    // with key.reserved=0,9,0.
    t.key.reserved[1] = 9;
    ASSERT_EQ(qz_api_tele_threshold_set(handle_, QZ_ACCESS_CMD_DELETE, t.key, t.data), QZ_STATUS_PARAM_ERROR);
    uint32_t count = 0;
    ASSERT_EQ(qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET, 0, 0, nullptr, nullptr, &count), 0u);
    std::vector<qz_lag_id_t> ids(count);
    ASSERT_EQ(qz_api_lag_port_group_iter_get(handle_, QZ_ACCESS_CMD_GET_FIRST, 0, 0, nullptr, ids.data(), &count), 0u);
    uint32_t n = 2;
    std::vector<qz_port_log_id_t> members(n);
    ASSERT_EQ(qz_api_lag_port_group_get(handle_, 0, 7, members.data(), &n), 0u);
    // qz_status_str writes no trace line, as the expected list shows.
    qz_status_str(5);
    ASSERT_EQ(qz_api_tele_deinit_set(handle_), QZ_STATUS_ERROR);
    const qz_handle_t h = handle_;
    ASSERT_EQ(qz_api_close(&handle_), QZ_STATUS_SUCCESS);
    // Even a close with a null handle pointer is traced, as handle=null status=2.
    EXPECT_EQ(qz_api_close(nullptr), QZ_STATUS_PARAM_NULL);

    const std::string hs = std::to_string(h);
    // The cmd values match the commands used: 15 for ADD, 13 for DELETE, 17 for GET and 27 for
    // GET_FIRST. LAG "0x20002" appears as 131074.
    const std::vector<std::string> expected = {
        "qz_api_open params=null handle=ptr out.handle=" + hs + " status=0",
        "qz_api_tele_init_set handle=" + hs + " params.reserved=0 status=0",
        "qz_api_span_attributes_get handle=" + hs + " attrs=ptr out.occupancy_unit=208 out.latency_unit=32 status=0",
        "qz_api_port_device_get handle=" + hs + " device=1 swid=0 list=null count=0 out.count=3 status=0",
        "qz_api_port_device_get handle=" + hs + " device=1 swid=0 list=ptr count=3 out.count=3 status=0",
        "qz_api_tele_threshold_set handle=" + hs +
            " cmd=15 key.type=3 key.log_port=66048 key.index=5 key.reserved=0,0,0 data.type=3 data.value=1000"
            " data.data_type=3 data.data_value=1000 data.latency_value=1000 status=0",
        "qz_api_tele_threshold_set handle=" + hs +
            " cmd=13 key.type=3 key.log_port=66048 key.index=5 key.reserved=0,9,0 data.type=3 data.value=1000"
            " data.data_type=3 data.data_value=1000 data.latency_value=1000 status=3",
        "qz_api_lag_port_group_iter_get handle=" + hs +
            " cmd=17 swid=0 lag=0 filter=null list=null count=0 out.count=2 status=0",
        "qz_api_lag_port_group_iter_get handle=" + hs +
            " cmd=27 swid=0 lag=0 filter=null list=ptr count=2 out.count=2 out.ids=7,131074 status=0",
        "qz_api_lag_port_group_get handle=" + hs +
            " swid=0 lag=7 list=ptr count=2 out.count=2 out.members=66048,4294967295 status=0",
        "qz_api_tele_deinit_set handle=" + hs + " status=1",
        "qz_api_close handle=" + hs + " out.handle=0 status=0",
        "qz_api_close handle=null status=2",
    };
    EXPECT_EQ(sim.lines("trace.log"), expected);
}

// Each of the thirteen named statuses has its own text; 13 and 0xFFFFFFFF get "Unknown status", so
// the result is never null.
TEST(QzStatusStr, NamesEveryStatus)
{
    struct Row {
        qz_status_t status;
        const char* text;
    };
    const std::vector<Row> rows = {
        {QZ_STATUS_SUCCESS, "Success"},
        {QZ_STATUS_ERROR, "General error"},
        {QZ_STATUS_PARAM_NULL, "Null parameter"},
        {QZ_STATUS_PARAM_ERROR, "Invalid parameter"},
        {QZ_STATUS_PARAM_EXCEEDS_RANGE, "Parameter exceeds range"},
        {QZ_STATUS_INVALID_HANDLE, "Invalid handle"},
        {QZ_STATUS_ALREADY_INITIALIZED, "Already initialized"},
        {QZ_STATUS_MODULE_UNINITIALIZED, "Module not initialized"},
        {QZ_STATUS_ENTRY_NOT_FOUND, "Entry not found"},
        {QZ_STATUS_CMD_UNSUPPORTED, "Command not supported"},
        {QZ_STATUS_UNSUPPORTED, "Not supported"},
        {QZ_STATUS_NO_RESOURCES, "No resources"},
        {QZ_STATUS_SIM_CONFIG_ERROR, "Invalid simulated switch description"},
        {13, "Unknown status"},
        {0xFFFFFFFFu, "Unknown status"},
    };
    for (const auto& row : rows) {
        ASSERT_NE(qz_status_str(row.status), nullptr) << row.status;
        EXPECT_STREQ(qz_status_str(row.status), row.text) << row.status;
    }
}

} // namespace
