#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vyxnetdb.h"

// The texts the table cells are made of: numbers, MAC and IP addresses, the IP:Port and drop
// reason cells, and the wrapping of a cell's text. The cell helpers vyxtable.h declares for
// every user are defined beside these.

const char* const kNotAvailable = "N/A";
const char* const kCellDelimiters = "[]: ";
const size_t kReasonWidth = 46;
const size_t kIpPortWidth = 21;

// cell becomes the wrapped text; text is left with any content, as scratch for the next cell.
void wrapCell(std::string& cell, std::string& text, size_t width);

// Room for any number's text below, its sign and the closing NUL.
const size_t kNumberSize = 24;

// Every writer below puts a NUL-terminated text at out and returns its length.
size_t formatUnsigned(char* out, uint64_t value);
size_t formatSigned(char* out, int64_t value);

const size_t kMacSize = 18;

// Lower-case hexadecimal bytes joined by ':'.
void formatMac(char* out, const uint8_t* bytes);

// Big enough for the longest IPv6 text, as INET6_ADDRSTRLEN.
const size_t kAddressSize = 48;

// Dotted decimal, as inet_ntop writes it.
size_t formatIPv4(char* out, const uint8_t* bytes);
// The text inet_ntop writes (RFC 5952).
size_t formatIPv6(char* out, const uint8_t* bytes);

// The Src or Dst IP:Port text before wrapping; protocolName is null when the protocol has no name.
void joinIpPort(std::string& text, NetDBIf& netDb, const char* address, size_t length, int port,
                const std::string* protocolName, std::string& service);

// The Drop reason cell of a description that is neither null nor "N/A"; an action that is null
// or "N/A" leaves the description alone. joined is scratch.
void buildDropReason(std::string& cell, std::string& joined, const char* description, const char* action);

// Null or "N/A".
bool isNotAvailable(const char* text);

// A name when the lookup knows one, else the hexadecimal text in hex (kNumberSize bytes).
const char* nameOrHex(bool named, const std::string& name, char* hex, unsigned value);
