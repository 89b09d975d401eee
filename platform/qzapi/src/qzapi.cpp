// The SDK calls over the simulated switch: one process-wide switch, one open handle.

#include <qzapi/qzapi.h>

#include "fail_rules.h"
#include "sim_files.h"
#include "sim_switch.h"

#include <json/json.h>
#include <simfiles/fail_file.h>
#include <simfiles/trace_line.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>

namespace {

using ThresholdKey = std::tuple<uint32_t, qz_port_log_id_t, uint8_t>;

// Everything the simulated SDK keeps between calls, all guarded by mutex: whether a handle is open
// and which one, the last handle issued, telemetry initialisation, the switch loaded at open, and
// the programmed thresholds keyed by (type, logical port, index).
struct SimState {
    std::mutex mutex;
    bool open = false;
    qz_handle_t handle = 0;
    // Only ever increases, so the pre-increment in do_open issues 1, 2, 3 and so on, and within a
    // process a handle is neither 0 nor reused.
    qz_handle_t lastHandle = 0;
    bool teleInitialized = false;
    qzsim::Switch sw;
    std::map<ThresholdKey, qz_tele_threshold_data_t> thresholds;
};

SimState& state()
{
    // A function-local static is built on first use, and since C++11 that construction is
    // thread-safe.
    static SimState s;
    return s;
}

const char* const kThresholdStateFile = "thresholds.json";

// One SDK call: holds the lock, collects the trace line, applies injected failures.
class Call {
public:
    // lock_ is declared first, so the mutex is taken before simDir() runs. Members are destroyed
    // in reverse order, so it is released only after the trace line is gone; each whole call
    // therefore runs under the lock.
    explicit Call(const char* function)
        : lock_(state().mutex), dir_(qzsim::simDir()), function_(function), line_("qzapi", function)
    {
    }

    template <typename T>
    Call& arg(const char* name, const T& value)
    {
        line_.add(name, value);
        return *this;
    }

    Call& ptrArg(const char* name, const void* p)
    {
        return arg(name, p == nullptr ? "null" : "ptr");
    }

    // True when the fail file decides this call's status; the call then does nothing else.
    bool injected()
    {
        // Every do_ function records its arguments before asking, so a call whose status is
        // injected still shows them in its trace. injectedStatus_ is passed in for the fail file's
        // status, which finishInjected then returns.
        return simfiles::takeInjectedFailure(dir_, qzsim::failRules(), function_, injectedStatus_);
    }

    qz_status_t finishInjected() { return finish(injectedStatus_); }

    qz_status_t finish(qz_status_t status)
    {
        // Every path of a call ends here, so each call writes its trace line with exactly the
        // status it returns.
        line_.finish(dir_, status);
        return status;
    }

    const std::string& dir() const { return dir_; }

private:
    std::lock_guard<std::mutex> lock_;
    std::string dir_;
    const char* function_;
    simfiles::TraceLine line_;
    qz_status_t injectedStatus_ = QZ_STATUS_SUCCESS;
};

// A handle from an earlier, closed session never matches, because do_open issues a new value each
// time and close sets open to false.
bool handleIsOpen(qz_handle_t handle)
{
    return state().open && handle == state().handle;
}

// The trace's texts, like the trace line itself, must not fail a call: a text that cannot be made
// for want of memory stays empty.
template <size_t N>
std::string bytesText(const uint8_t (&bytes)[N])
try {
    // Joins the bytes in decimal with commas; for example, reserved {0,0,5} gives "0,0,5".
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += std::to_string(bytes[i]);
    }
    return out;
} catch (...) {
    return std::string();
}

template <typename T>
std::string listText(const T* list, uint32_t n)
try {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += std::to_string(list[i]);
    }
    // An empty list is traced as "-" rather than a blank field; {3,7} gives "3,7".
    return out.empty() ? "-" : out;
} catch (...) {
    return std::string();
}

// Copies up to *count of the items into list, or gives their number when list is null.
template <typename T>
void fillList(const std::vector<T>& items, T* list, uint32_t* count, Call& call)
{
    // A null list is a size query: *count becomes the total, whatever it held on entry.
    if (list == nullptr) {
        *count = static_cast<uint32_t>(items.size());
        call.arg("out.count", *count);
        return;
    }
    // Copies min(*count, size). With 5 items, *count 3 fills 3 and leaves 3; *count 10 fills 5 and
    // sets *count to 5.
    uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(items.size()));
    std::copy(items.begin(), items.begin() + n, list);
    *count = n;
    call.arg("out.count", n);
}

void saveThresholds(const std::string& dir)
{
    // Rewrites the whole map each time, one object per threshold in the map's key order (type,
    // then port, then index). data.type is not written because checkThresholdData makes it equal
    // to the key's type.
    Json::Value list(Json::arrayValue);
    for (const auto& entry : state().thresholds) {
        const qz_tele_threshold_data_t& d = entry.second;
        Json::Value item(Json::objectValue);
        item["type"] = std::get<0>(entry.first);
        item["log_port"] = std::get<1>(entry.first);
        item["index"] = std::get<2>(entry.first);
        item["value"] = d.value;
        item["data_type"] = d.data_type;
        item["data_value"] = d.data_value;
        item["latency_value"] = d.latency_value;
        list.append(item);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // Called after a successful open and after each successful threshold change, so the file then
    // matches the map.
    qzsim::writeStateFile(dir, kThresholdStateFile, Json::writeString(builder, list) + "\n");
}

bool knownLogicalPort(qz_port_log_id_t port)
{
    const auto& ports = state().sw.ports;
    // A logical port counts as known only when some port of the loaded switch carries it.
    return std::any_of(ports.begin(), ports.end(),
                       [port](const qz_port_attributes_t& p) { return p.logical_port == port; });
}

qz_status_t checkThresholdKey(const qz_tele_threshold_key_t& key)
{
    // The checks run in this order and the first failure gives the status. A type outside 1..3 or
    // a non-zero reserved byte gives PARAM_ERROR, an index above 7 gives PARAM_EXCEEDS_RANGE, and
    // a port not in the switch gives ENTRY_NOT_FOUND.
    if (key.type < QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER || key.type > QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY) {
        return QZ_STATUS_PARAM_ERROR;
    }
    if (key.reserved[0] != 0 || key.reserved[1] != 0 || key.reserved[2] != 0) {
        return QZ_STATUS_PARAM_ERROR;
    }
    if (key.index > QZ_TELE_THRESHOLD_INDEX_MAX) {
        return QZ_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (!knownLogicalPort(key.log_port)) {
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    return QZ_STATUS_SUCCESS;
}

qz_status_t checkThresholdData(const qz_tele_threshold_key_t& key, const qz_tele_threshold_data_t& data)
{
    // QUEUE_LATENCY takes the LATENCY data type with range 0..0xFFFFF; the two buffer types take
    // PERCENTAGE with range 0..100.
    const bool latency = key.type == QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY;
    const uint32_t dataType = latency ? QZ_TELE_THRESHOLD_DATA_TYPE_LATENCY : QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE;
    if (data.type != key.type || data.data_type != dataType) {
        return QZ_STATUS_PARAM_ERROR;
    }
    const int32_t max = latency ? QZ_TELE_THRESHOLD_LATENCY_MAX : QZ_TELE_THRESHOLD_PERCENTAGE_MAX;
    if (data.value < 0 || data.value > max) {
        return QZ_STATUS_PARAM_EXCEEDS_RANGE;
    }
    // The redundant fields must agree. A QUEUE_BUFFER threshold of 80 needs data_value 80 and
    // latency_value 0; a QUEUE_LATENCY threshold of 500 needs both at 500. The range check runs
    // first, so 101 on a buffer type gives PARAM_EXCEEDS_RANGE, not PARAM_ERROR.
    if (data.data_value != data.value || data.latency_value != (latency ? data.value : 0)) {
        return QZ_STATUS_PARAM_ERROR;
    }
    return QZ_STATUS_SUCCESS;
}

// Nothing may throw across the C interface.
template <typename F>
qz_status_t guarded(F&& f)
{
    // A bad_alloc thrown anywhere in f becomes NO_RESOURCES, and any other exception becomes
    // ERROR.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return QZ_STATUS_NO_RESOURCES;
    } catch (...) {
        return QZ_STATUS_ERROR;
    }
}


qz_status_t do_open(const qz_open_params_t* params, qz_handle_t* handle)
{
    Call call("qz_api_open");
    call.ptrArg("params", params).ptrArg("handle", handle);
    // Injection is checked before any argument, so the fail file decides the status even of an
    // open with a null handle pointer.
    if (call.injected()) {
        return call.finishInjected();
    }
    if (handle == nullptr) {
        return call.finish(QZ_STATUS_PARAM_NULL);
    }
    SimState& s = state();
    if (s.open) {
        return call.finish(QZ_STATUS_ALREADY_INITIALIZED);
    }
    // The switch is loaded into a local first, so a bad description leaves the state untouched and
    // open stays false.
    qzsim::Switch sw;
    std::string error;
    if (!qzsim::loadSwitch(call.dir(), sw, error)) {
        qzsim::warn(error);
        return call.finish(QZ_STATUS_SIM_CONFIG_ERROR);
    }
    // A new session starts from the freshly loaded switch with telemetry off; nothing from an
    // earlier session carries over.
    s.sw = std::move(sw);
    s.thresholds.clear();
    s.teleInitialized = false;
    s.open = true;
    // The first open in a process gives 1 and the next gives 2; *handle is written only on this
    // success path.
    s.handle = ++s.lastHandle;
    *handle = s.handle;
    // a new session starts with a switch that has no thresholds
    saveThresholds(call.dir());
    call.arg("out.handle", *handle);
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_close(qz_handle_t* handle)
{
    Call call("qz_api_close");
    if (handle == nullptr) {
        call.arg("handle", "null");
    } else {
        call.arg("handle", *handle);
    }
    if (call.injected()) {
        return call.finishInjected();
    }
    if (handle == nullptr) {
        return call.finish(QZ_STATUS_PARAM_NULL);
    }
    // A stale handle from a closed session fails here as well, because handleIsOpen compares it
    // with the current one.
    if (!handleIsOpen(*handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    SimState& s = state();
    s.open = false;
    // Closing also turns telemetry off, so after the next open qz_api_tele_init_set must run again
    // before any threshold can be set.
    s.teleInitialized = false;
    s.handle = 0;
    // thresholds.json keeps what was left programmed, for whoever inspects the switch afterwards
    s.thresholds.clear();
    *handle = 0;
    call.arg("out.handle", 0);
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_tele_init_set(qz_handle_t handle, const qz_tele_params_t* params)
{
    Call call("qz_api_tele_init_set");
    call.arg("handle", handle);
    if (params == nullptr) {
        call.arg("params", "null");
    } else {
        call.arg("params.reserved", static_cast<unsigned>(params->reserved));
    }
    if (call.injected()) {
        return call.finishInjected();
    }
    // The handle is checked before params, so a bad handle with null params gives INVALID_HANDLE
    // rather than PARAM_NULL.
    if (!handleIsOpen(handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    if (params == nullptr) {
        return call.finish(QZ_STATUS_PARAM_NULL);
    }
    if (params->reserved != 0) {
        return call.finish(QZ_STATUS_PARAM_ERROR);
    }
    // A second init fails and leaves telemetry on; it has to be preceded by a deinit or a close.
    if (state().teleInitialized) {
        return call.finish(QZ_STATUS_ALREADY_INITIALIZED);
    }
    state().teleInitialized = true;
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_tele_deinit_set(qz_handle_t handle)
{
    Call call("qz_api_tele_deinit_set");
    call.arg("handle", handle);
    if (call.injected()) {
        return call.finishInjected();
    }
    if (!handleIsOpen(handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    // Deinit without init gives MODULE_UNINITIALIZED. Thresholds stay in the map and in
    // thresholds.json; only threshold calls are refused until the next init.
    if (!state().teleInitialized) {
        return call.finish(QZ_STATUS_MODULE_UNINITIALIZED);
    }
    state().teleInitialized = false;
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_span_attributes_get(qz_handle_t handle, qz_span_attrs_t* attrs)
{
    Call call("qz_api_span_attributes_get");
    call.arg("handle", handle).ptrArg("attrs", attrs);
    if (call.injected()) {
        return call.finishInjected();
    }
    if (!handleIsOpen(handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    if (attrs == nullptr) {
        return call.finish(QZ_STATUS_PARAM_NULL);
    }
    *attrs = state().sw.span;
    call.arg("out.occupancy_unit", attrs->occupancy_unit).arg("out.latency_unit", attrs->latency_unit);
    return call.finish(QZ_STATUS_SUCCESS);
}

// The steps every list call starts with: the count in the trace, then an injected failure, the
// handle and the count pointer. Gives the status the call has ended with, or nothing.
std::optional<qz_status_t> startListCall(Call& call, qz_handle_t handle, const uint32_t* count)
{
    // count is traced as its value on entry, which is the list length the caller offers.
    if (count == nullptr) {
        call.arg("count", "null");
    } else {
        call.arg("count", *count);
    }
    if (call.injected()) {
        return call.finishInjected();
    }
    if (!handleIsOpen(handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    if (count == nullptr) {
        return call.finish(QZ_STATUS_PARAM_NULL);
    }
    // nullopt tells the caller the call is still open; it continues its own checks and must finish
    // the call itself.
    return std::nullopt;
}

qz_status_t do_port_device_get(qz_handle_t handle, uint8_t device_id, uint8_t swid,
                                   qz_port_attributes_t* port_list, uint32_t* count)
{
    Call call("qz_api_port_device_get");
    call.arg("handle", handle).arg("device", static_cast<unsigned>(device_id)).arg("swid", static_cast<unsigned>(swid));
    call.ptrArg("list", port_list);
    // When startListCall has ended the call, its trace line is already written and only the status
    // is passed back.
    if (const std::optional<qz_status_t> ended = startListCall(call, handle, count)) {
        return *ended;
    }
    // the simulated switch is one device in one partition
    if (device_id != 1 || swid != 0) {
        return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
    }
    // Ports are returned in the order of the loaded switch description.
    fillList(state().sw.ports, port_list, count, call);
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_tele_threshold_set(qz_handle_t handle, qz_access_cmd cmd, qz_tele_threshold_key_t key,
                                      qz_tele_threshold_data_t data)
{
    Call call("qz_api_tele_threshold_set");
    call.arg("handle", handle).arg("cmd", static_cast<unsigned>(cmd));
    call.arg("key.type", key.type).arg("key.log_port", key.log_port).arg("key.index", static_cast<unsigned>(key.index));
    call.arg("key.reserved", bytesText(key.reserved));
    call.arg("data.type", data.type).arg("data.value", data.value).arg("data.data_type", data.data_type);
    call.arg("data.data_value", data.data_value).arg("data.latency_value", data.latency_value);
    if (call.injected()) {
        return call.finishInjected();
    }
    if (!handleIsOpen(handle)) {
        return call.finish(QZ_STATUS_INVALID_HANDLE);
    }
    SimState& s = state();
    if (!s.teleInitialized) {
        return call.finish(QZ_STATUS_MODULE_UNINITIALIZED);
    }
    // Only ADD, EDIT and DELETE program thresholds; GET, GET_FIRST and any other value give
    // CMD_UNSUPPORTED.
    if (cmd != QZ_ACCESS_CMD_ADD && cmd != QZ_ACCESS_CMD_EDIT && cmd != QZ_ACCESS_CMD_DELETE) {
        return call.finish(QZ_STATUS_CMD_UNSUPPORTED);
    }
    qz_status_t status = checkThresholdKey(key);
    if (status != QZ_STATUS_SUCCESS) {
        return call.finish(status);
    }
    // The map key leaves out the reserved bytes, which checkThresholdKey has already required to
    // be zero.
    const ThresholdKey k{key.type, key.log_port, key.index};
    auto it = s.thresholds.find(k);
    // DELETE does not read data. A missing entry gives ENTRY_NOT_FOUND, and nothing is saved.
    if (cmd == QZ_ACCESS_CMD_DELETE) {
        if (it == s.thresholds.end()) {
            return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
        }
        s.thresholds.erase(it);
    } else {
        status = checkThresholdData(key, data);
        if (status != QZ_STATUS_SUCCESS) {
            return call.finish(status);
        }
        // The data is validated before the existence check, so an EDIT of a missing entry with bad
        // data gives PARAM_ERROR or PARAM_EXCEEDS_RANGE, not ENTRY_NOT_FOUND.
        if (cmd == QZ_ACCESS_CMD_EDIT && it == s.thresholds.end()) {
            return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
        }
        // ADD creates the entry or replaces it; EDIT replaces the entry that exists.
        s.thresholds[k] = data;
    }
    // Saved only after a change succeeds, so a rejected call leaves thresholds.json as it was.
    saveThresholds(call.dir());
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_lag_port_group_iter_get(qz_handle_t handle, qz_access_cmd cmd, uint8_t swid, qz_lag_id_t lag_id,
                                           const qz_lag_filter_t* filter, qz_lag_id_t* lag_list, uint32_t* count)
{
    Call call("qz_api_lag_port_group_iter_get");
    call.arg("handle", handle).arg("cmd", static_cast<unsigned>(cmd)).arg("swid", static_cast<unsigned>(swid));
    call.arg("lag", lag_id).ptrArg("filter", filter).ptrArg("list", lag_list);
    if (const std::optional<qz_status_t> ended = startListCall(call, handle, count)) {
        return *ended;
    }
    // GET and GET_FIRST are handled the same way: both fill from the first LAG.
    if (cmd != QZ_ACCESS_CMD_GET && cmd != QZ_ACCESS_CMD_GET_FIRST) {
        return call.finish(QZ_STATUS_CMD_UNSUPPORTED);
    }
    // The checks run in the order command, filter, swid, lag_id, and that order decides the status
    // when more than one is wrong.
    if (filter != nullptr) {
        return call.finish(QZ_STATUS_UNSUPPORTED);
    }
    if (swid != 0) {
        return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
    }
    if (lag_id != 0) {
        return call.finish(QZ_STATUS_PARAM_ERROR);
    }
    // Ids are taken in the order of the switch description's LAG list.
    std::vector<qz_lag_id_t> ids;
    for (const auto& lag : state().sw.lags) {
        ids.push_back(lag.id);
    }
    fillList(ids, lag_list, count, call);
    if (lag_list != nullptr) {
        // Reads *count after fillList, so only the ids actually filled are traced.
        call.arg("out.ids", listText(lag_list, *count));
    }
    return call.finish(QZ_STATUS_SUCCESS);
}

qz_status_t do_lag_port_group_get(qz_handle_t handle, uint8_t swid, qz_lag_id_t lag_id,
                                      qz_port_log_id_t* member_list, uint32_t* count)
{
    Call call("qz_api_lag_port_group_get");
    call.arg("handle", handle).arg("swid", static_cast<unsigned>(swid)).arg("lag", lag_id);
    call.ptrArg("list", member_list);
    if (const std::optional<qz_status_t> ended = startListCall(call, handle, count)) {
        return *ended;
    }
    if (swid != 0) {
        return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
    }
    const auto& lags = state().sw.lags;
    // An id that does not appear in the switch description's LAG list gives ENTRY_NOT_FOUND.
    auto lag = std::find_if(lags.begin(), lags.end(), [lag_id](const qzsim::Lag& l) { return l.id == lag_id; });
    if (lag == lags.end()) {
        return call.finish(QZ_STATUS_ENTRY_NOT_FOUND);
    }
    fillList(lag->members, member_list, count, call);
    if (member_list != nullptr) {
        call.arg("out.members", listText(member_list, *count));
    }
    return call.finish(QZ_STATUS_SUCCESS);
}

} // namespace

extern "C" {

// Each exported function only runs its do_ counterpart inside guarded, so no C++ exception crosses
// the C interface.
qz_status_t qz_api_open(const qz_open_params_t* params, qz_handle_t* handle)
{
    return guarded([&] { return do_open(params, handle); });
}

qz_status_t qz_api_close(qz_handle_t* handle)
{
    return guarded([&] { return do_close(handle); });
}

qz_status_t qz_api_tele_init_set(qz_handle_t handle, const qz_tele_params_t* params)
{
    return guarded([&] { return do_tele_init_set(handle, params); });
}

qz_status_t qz_api_tele_deinit_set(qz_handle_t handle)
{
    return guarded([&] { return do_tele_deinit_set(handle); });
}

qz_status_t qz_api_span_attributes_get(qz_handle_t handle, qz_span_attrs_t* attrs)
{
    return guarded([&] { return do_span_attributes_get(handle, attrs); });
}

qz_status_t qz_api_port_device_get(qz_handle_t handle, uint8_t device_id, uint8_t swid,
                                   qz_port_attributes_t* port_list, uint32_t* count)
{
    return guarded([&] { return do_port_device_get(handle, device_id, swid, port_list, count); });
}

qz_status_t qz_api_tele_threshold_set(qz_handle_t handle, qz_access_cmd cmd, qz_tele_threshold_key_t key,
                                      qz_tele_threshold_data_t data)
{
    return guarded([&] { return do_tele_threshold_set(handle, cmd, key, data); });
}

qz_status_t qz_api_lag_port_group_iter_get(qz_handle_t handle, qz_access_cmd cmd, uint8_t swid, qz_lag_id_t lag_id,
                                           const qz_lag_filter_t* filter, qz_lag_id_t* lag_list, uint32_t* count)
{
    return guarded([&] { return do_lag_port_group_iter_get(handle, cmd, swid, lag_id, filter, lag_list, count); });
}

qz_status_t qz_api_lag_port_group_get(qz_handle_t handle, uint8_t swid, qz_lag_id_t lag_id,
                                      qz_port_log_id_t* member_list, uint32_t* count)
{
    return guarded([&] { return do_lag_port_group_get(handle, swid, lag_id, member_list, count); });
}

const char* qz_status_str(qz_status_t status)
{
    // Returns string literals, which live for the whole program, so callers may keep the pointer.
    switch (status) {
    case QZ_STATUS_SUCCESS:
        return "Success";
    case QZ_STATUS_ERROR:
        return "General error";
    case QZ_STATUS_PARAM_NULL:
        return "Null parameter";
    case QZ_STATUS_PARAM_ERROR:
        return "Invalid parameter";
    case QZ_STATUS_PARAM_EXCEEDS_RANGE:
        return "Parameter exceeds range";
    case QZ_STATUS_INVALID_HANDLE:
        return "Invalid handle";
    case QZ_STATUS_ALREADY_INITIALIZED:
        return "Already initialized";
    case QZ_STATUS_MODULE_UNINITIALIZED:
        return "Module not initialized";
    case QZ_STATUS_ENTRY_NOT_FOUND:
        return "Entry not found";
    case QZ_STATUS_CMD_UNSUPPORTED:
        return "Command not supported";
    case QZ_STATUS_UNSUPPORTED:
        return "Not supported";
    case QZ_STATUS_NO_RESOURCES:
        return "No resources";
    case QZ_STATUS_SIM_CONFIG_ERROR:
        return "Invalid simulated switch description";
    default:
        return "Unknown status";
    }
}

} // extern "C"
