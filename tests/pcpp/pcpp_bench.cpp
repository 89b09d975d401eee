// Decoding rate of the raw table's packet steps over typical dropped frames.
#include <benchmark/benchmark.h>

#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <Packet.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

using vyx::test::fromHex;

// Measures the raw table's decoding walk over two fixed frames. Each iteration wraps each frame in
// a non-owning RawPacket, parses it, steps from the Ethernet layer past one optional VLAN tag to
// the network layer and on to the layer after it. For a TCP or UDP layer it adds byte 1 of the
// header, the low byte of the source port. The sum goes through DoNotOptimize so the loop is not
// discarded, and packets_per_s reports frames decoded per second.
void BM_DecodeFrames(benchmark::State& state)
{
    const std::vector<std::vector<uint8_t>> frames = {
        fromHex("001a2b3c4d5e020000aabb0108004500002800010000400600000a000001c0a864c800169c400000000000000000"
                "5002040000000000"),
        fromHex("001a2b3c4d5e020000aabb0181000ffe86dd60000000000c1140fe80000000000000000000000000000120010db8"
                "00000000aaaabbbbccccdddd007b007b000c000078787878"),
    };
    size_t ports = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            pcpp::RawPacket raw(frame.data(), static_cast<int>(frame.size()), timespec{0, 0}, false);
            pcpp::Packet packet(&raw);
            pcpp::Layer* next = packet.getLayerOfType<pcpp::EthLayer>()->getNextLayer();
            if (auto* vlan = dynamic_cast<pcpp::VlanLayer*>(next)) {
                next = vlan->getNextLayer();
            }
            pcpp::Layer* transport = next->getNextLayer();
            if (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr ||
                dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr) {
                ports += transport->getData()[1];
            }
        }
    }
    benchmark::DoNotOptimize(ports);
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFrames);

}  // namespace

BENCHMARK_MAIN();
