/*
 * Stores argv[0] for messages, then returns runClient's exit status.
 */
#include "vyxcli.h"

int main(int argc, char** argv) {
    programName = argv[0];
    return runClient(argc, argv);
}
