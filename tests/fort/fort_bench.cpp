// Throughput of a raw-event sized table: 100,000 rows of 14 columns written
// cell by cell, then rendered; reports rows per second and the memory held
// (table, rendered text and, in the second run, a copy of it) against the size
// of the rendered text.
#include <benchmark/benchmark.h>

#include <fort.hpp>

#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

const std::vector<std::string>& titles()
{
    static const std::vector<std::string> t = {"#", "Timestamp", "sPort", "dPort", "VLAN", "sMAC", "dMAC",
                                               "EthType", "Src IP:Port", "Dst IP:Port", "IP Proto",
                                               "Drop\nGroup", "Severity", "Drop reason - Recommended action"};
    return t;
}

void fillRow(std::vector<std::string>& row, int index)
{
    row[0] = std::to_string(index);
    row[1] = "26/12/16 04:" + std::to_string(10 + index % 50) + ":00." + std::to_string(100 + index % 900);
    row[2] = "swp" + std::to_string(1 + index % 64);
    row[3] = index % 5 == 0 ? "swp" + std::to_string(index % 32) : "N/A";
    row[4] = index % 3 == 0 ? std::to_string(index % 4095) : "N/A";
    row[5] = "02:00:00:aa:bb:" + std::to_string(10 + index % 90);
    row[6] = "00:1a:2b:3c:4d:5e";
    row[7] = index % 2 == 0 ? "IPv4" : "IPv6";
    row[8] = index % 2 == 0 ? "10.0.0." + std::to_string(index % 250) + ":22 (ssh)" : "[fe80::1]:22 (ssh)";
    row[9] = "192.168.100.200:" + std::to_string(1024 + index % 60000);
    row[10] = "tcp";
    row[11] = "L3";
    row[12] = "Warn";
    row[13] = index % 4 == 0 ? "Source MAC is multicast - Bad packet was received\nfrom the peer" : "Blackhole route";
}

// Resident memory, which also counts blocks mapped outside malloc.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// With copyOut the text is also copied out as the formatters' toString does.
void renderRawSizedTable(benchmark::State& state, bool copyOut)
{
    // Cell texts are made up front so that only the table is timed.
    std::vector<std::vector<std::string>> rows(kRows, std::vector<std::string>(titles().size()));
    for (int i = 0; i < kRows; ++i) {
        fillRow(rows[i], i + 1);
    }
    size_t renderedBytes = 0;
    double memoryRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // hand freed heap back so that the growth below is this table's
        malloc_trim(0);
        const size_t before = residentBytes();
        state.ResumeTiming();
        fort::char_table table;
        table.set_border_style(FT_SIMPLE_STYLE);
        table.set_cell_text_align(fort::text_align::left);
        table.set_cell_left_padding(0);
        table.set_cell_right_padding(1);
        table << fort::header;
        for (const auto& title : titles()) {
            table.write(title);
        }
        table << fort::endr << fort::separator;
        for (const auto& row : rows) {
            for (const auto& cell : row) {
                table.write(cell);
            }
            table << fort::endr;
        }
        const char* text = table.c_str();
        benchmark::DoNotOptimize(text);
        std::string copy;
        if (copyOut) {
            copy = table.to_string();
            benchmark::DoNotOptimize(copy.data());
        }
        renderedBytes = std::strlen(text);
        state.PauseTiming();
        memoryRatio = static_cast<double>(residentBytes() - before) / static_cast<double>(renderedBytes);
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["rendered_MiB"] = static_cast<double>(renderedBytes) / (1 << 20);
    state.counters["held_per_rendered"] = memoryRatio;
}
void BM_RenderRawSizedTable(benchmark::State& state)
{
    renderRawSizedTable(state, false);
}
BENCHMARK(BM_RenderRawSizedTable)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderRawSizedTableToString(benchmark::State& state)
{
    renderRawSizedTable(state, true);
}
BENCHMARK(BM_RenderRawSizedTableToString)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
