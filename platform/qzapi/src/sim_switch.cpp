/*
 * Builds the description of the simulated switch from switch.json in the simulation folder, or a
 * built-in default when that file does not exist. loadSwitch reads and strictly parses the JSON,
 * then parseSwitch walks it. parseSwitch rejects unknown keys and reads every number with a range
 * check, throwing BadSwitch with a location such as "ports[2].module". loadSwitch turns that into
 * the error text. Absent fields read as 0, except a LAG's id. Ports are read before LAGs because
 * each LAG member must be a logical port listed under "ports".
 */
#include "sim_switch.h"

#include <json/json.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qzsim {

namespace {

// Thrown while switch.json is checked; its text says where and what.
struct BadSwitch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number may be given as a JSON number or as a text ("0x10100", "65792").
uint64_t readNumber(const Json::Value& v, uint64_t max, const std::string& where)
{
    uint64_t out = 0;
    bool ok = false;
    if (v.isString()) {
        const std::string text = v.asString();
        // A leading minus, plus or space is refused because strtoull would accept it, and "-1"
        // would wrap to a huge value.
        if (!text.empty() && text[0] != '-' && text[0] != '+' && text[0] != ' ') {
            errno = 0;
            char* end = nullptr;
            // Base 0 reads "0x10100" as hex, "010" as octal and "65792" as decimal.
            unsigned long long n = std::strtoull(text.c_str(), &end, 0);
            // errno is ERANGE past 64 bits, and end must reach the terminator, so "12abc" and ""
            // are refused.
            ok = errno == 0 && end != text.c_str() && *end == '\0';
            out = n;
        }
    } else if (v.isUInt64()) {
        out = v.asUInt64();
        ok = true;
    }
    // For example, a module of 300 with max 255 throws "ports[0].module: 300 is not a number from
    // 0 to 255".
    if (!ok || out > max) {
        // toStyledString ends in a newline, which is trimmed. The shown value is cut to 40
        // characters so a long value cannot flood the message.
        std::string shown = v.isString() ? "\"" + v.asString() + "\"" : v.toStyledString();
        while (!shown.empty() && shown.back() == '\n') {
            shown.pop_back();
        }
        throw BadSwitch(where + ": " + shown.substr(0, 40) + " is not a number from 0 to " + std::to_string(max));
    }
    return out;
}

// Rejects non-objects and any key outside the allowed set, so a misspelt key fails instead of
// silently reading as 0.
void checkKeys(const Json::Value& obj, const std::set<std::string>& allowed, const std::string& where)
{
    if (!obj.isObject()) {
        throw BadSwitch(where + ": not an object");
    }
    for (const auto& name : obj.getMemberNames()) {
        if (allowed.count(name) == 0) {
            throw BadSwitch(where + ": unknown key \"" + name + "\"");
        }
    }
}

// An absent key gives 0. A present key is range checked, and its name is added to the location.
uint64_t member(const Json::Value& obj, const char* key, uint64_t max, const std::string& where)
{
    if (!obj.isMember(key)) {
        return 0;
    }
    return readNumber(obj[key], max, where + "." + key);
}

Switch parseSwitch(const Json::Value& root)
{
    Switch sw;
    // The root must be an object. Each of its three sections is optional.
    checkKeys(root, {"span", "ports", "lags"}, "switch");

    if (root.isMember("span")) {
        const Json::Value& span = root["span"];
        checkKeys(span, {"occupancy_unit", "latency_unit"}, "span");
        // The max passed for each field matches the field's width, so the narrowing cast keeps the
        // value.
        sw.span.occupancy_unit = static_cast<uint32_t>(member(span, "occupancy_unit", UINT32_MAX, "span"));
        sw.span.latency_unit = static_cast<uint16_t>(member(span, "latency_unit", UINT16_MAX, "span"));
    }

    // Collected here for the LAG member check further down; duplicate logical ports are not
    // rejected.
    std::set<qz_port_log_id_t> logicalPorts;
    if (root.isMember("ports")) {
        const Json::Value& ports = root["ports"];
        if (!ports.isArray()) {
            throw BadSwitch("ports: not an array");
        }
        for (Json::ArrayIndex i = 0; i < ports.size(); ++i) {
            const std::string where = "ports[" + std::to_string(i) + "]";
            const Json::Value& p = ports[i];
            checkKeys(p, {"first_word", "module", "lane_bitmap", "logical_port"}, where);
            qz_port_attributes_t rec{};
            rec.first_word = static_cast<uint32_t>(member(p, "first_word", UINT32_MAX, where));
            rec.module = static_cast<uint8_t>(member(p, "module", UINT8_MAX, where));
            rec.lane_bitmap = static_cast<uint8_t>(member(p, "lane_bitmap", UINT8_MAX, where));
            rec.logical_port = static_cast<qz_port_log_id_t>(member(p, "logical_port", UINT32_MAX, where));
            logicalPorts.insert(rec.logical_port);
            sw.ports.push_back(rec);
        }
    }

    if (root.isMember("lags")) {
        const Json::Value& lags = root["lags"];
        if (!lags.isArray()) {
            throw BadSwitch("lags: not an array");
        }
        std::set<qz_lag_id_t> ids;
        for (Json::ArrayIndex i = 0; i < lags.size(); ++i) {
            const std::string where = "lags[" + std::to_string(i) + "]";
            const Json::Value& l = lags[i];
            checkKeys(l, {"id", "members"}, where);
            // Unlike every other field, the id is mandatory.
            if (!l.isMember("id")) {
                throw BadSwitch(where + ": no \"id\"");
            }
            Lag lag;
            lag.id = static_cast<qz_lag_id_t>(readNumber(l["id"], UINT32_MAX, where + ".id"));
            // insert reports a repeat, e.g. two LAGs both with id 0x20001.
            if (!ids.insert(lag.id).second) {
                throw BadSwitch(where + ".id: LAG " + std::to_string(lag.id) + " is listed twice");
            }
            if (l.isMember("members")) {
                const Json::Value& members = l["members"];
                if (!members.isArray()) {
                    throw BadSwitch(where + ".members: not an array");
                }
                for (Json::ArrayIndex m = 0; m < members.size(); ++m) {
                    const std::string mwhere = where + ".members[" + std::to_string(m) + "]";
                    auto port = static_cast<qz_port_log_id_t>(readNumber(members[m], UINT32_MAX, mwhere));
                    // Only existence is checked: a port may belong to several LAGs or be listed
                    // twice in one.
                    if (logicalPorts.count(port) == 0) {
                        throw BadSwitch(mwhere + ": " + std::to_string(port) + " is no logical port of \"ports\"");
                    }
                    lag.members.push_back(port);
                }
            }
            sw.lags.push_back(lag);
        }
    }
    return sw;
}

} // namespace

// One CPU port (first_word 1, logical port 0x10000) and eight front ports on modules 0 to 7 with
// lanes 0x0F, plus LAG 0x20001 over the first two front ports.
Switch defaultSwitch()
{
    Switch sw;
    sw.span.occupancy_unit = 256;
    sw.span.latency_unit = 64;

    qz_port_attributes_t cpu{};
    cpu.first_word = 1;
    cpu.logical_port = 0x10000;
    sw.ports.push_back(cpu);
    for (uint8_t i = 0; i < 8; ++i) {
        qz_port_attributes_t rec{};
        rec.module = i;
        rec.lane_bitmap = 0x0F;
        // For example, i = 3 gives 0x10400, and i = 7 gives 0x10800.
        rec.logical_port = 0x10100u + 0x100u * i;
        sw.ports.push_back(rec);
    }

    Lag lag;
    lag.id = 0x20001;
    lag.members = {0x10100, 0x10200};
    sw.lags.push_back(lag);
    return sw;
}

bool loadSwitch(const std::string& dir, Switch& out, std::string& error)
{
    const std::string path = dir + "/switch.json";
    std::ifstream in(path);
    if (!in) {
        struct stat st {};
        // Only a file that does not exist falls back to the default; any other open failure, such
        // as a permission error, is an error.
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            out = defaultSwitch();
            return true;
        }
        error = path + ": cannot be read";
        return false;
    }

    Json::CharReaderBuilder builder;
    // Strict mode rejects comments, duplicate keys and text after the root value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    Json::Value root;
    std::string parseErrors;
    if (!Json::parseFromStream(builder, in, &root, &parseErrors)) {
        error = path + ": not valid JSON: " + parseErrors;
        // The parser's message ends in newlines and spaces, which would break the one-line error.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        return false;
    }
    try {
        // out is assigned only after the whole file is checked, so a bad file leaves the caller's
        // Switch unchanged.
        out = parseSwitch(root);
    } catch (const BadSwitch& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace qzsim
