#pragma once

#include <qzapi/qzapi.h>

#include <string>
#include <vector>

namespace qzsim {

struct Lag {
    qz_lag_id_t id = 0;
    std::vector<qz_port_log_id_t> members;
};

// What the simulated switch offers: SPAN attributes, ports in SDK order, LAGs.
struct Switch {
    qz_span_attrs_t span{};
    std::vector<qz_port_attributes_t> ports;
    std::vector<Lag> lags;
};

Switch defaultSwitch();

// Reads <dir>/switch.json; gives the default switch when the file does not exist.
// False, with a reason in error, when the file cannot be read or is not valid.
bool loadSwitch(const std::string& dir, Switch& out, std::string& error);

} // namespace qzsim
