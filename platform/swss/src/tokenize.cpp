/*
 * Splits a string on one character by reading pieces from a string stream with std::getline, so
 * the pieces follow getline's rules for the end of input.
 */
#include "swss/tokenize.h"

#include <sstream>

namespace swss {

std::vector<std::string> tokenize(const std::string& str, const char token)
{
    std::vector<std::string> pieces;
    std::istringstream in(str);
    std::string piece;
    // The loop stops when getline extracts nothing, which is why an empty string or a final
    // delimiter adds no piece.
    while (std::getline(in, piece, token)) {
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace swss
