/*
 * Command names, empty prefix and default pop batch size for tables.
 */
#pragma once

#define SET_COMMAND "SET"
#define DEL_COMMAND "DEL"
#define EMPTY_PREFIX ""

#define DEFAULT_POP_BATCH_SIZE 128
