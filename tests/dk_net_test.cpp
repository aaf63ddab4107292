// Netlist building: node numbering, the resistance floor, ports, windings, copies.
#include <gtest/gtest.h>

#include "dk/net.h"

namespace {

// Builds small netlists by name and reads the stored fields back. Every element call turns its
// node names into numbers through the same lookup, which creates a node at first mention, so the
// order of calls decides the numbering each test expects. Ground is number 0 and is neither
// counted nor named.
TEST(Netlist, NodesAreNumberedInOrderOfFirstMention) {
    dk::Net net;
    EXPECT_EQ(net.n("0"), 0);
    EXPECT_EQ(net.nn, 0);
    EXPECT_TRUE(net.names.empty());
    net.r("in", "mid", 1000);
    net.c("mid", "0", 1e-6);
    net.r("out", "in", 10);
    EXPECT_EQ(net.n("in"), 1);
    EXPECT_EQ(net.n("mid"), 2);
    EXPECT_EQ(net.n("out"), 3);
    EXPECT_EQ(net.nn, 3);
    // Only the exact name "0" is ground.
    EXPECT_EQ(net.n("00"), 4);
    EXPECT_EQ(net.n(" 0"), 5);
    EXPECT_EQ(net.n("IN"), 6);
    // The second resistor was given as "out", "in", so its ends stay in call order, 3 then 1, not
    // sorted.
    EXPECT_EQ(net.rs[1].a, 3);
    EXPECT_EQ(net.rs[1].b, 1);
}

TEST(Netlist, ResistanceFloorAndUnlimitedCapacitance) {
    dk::Net net;
    net.r("a", "0", 0);
    net.r("a", "0", -5);
    net.r("a", "0", 0.0005);
    net.r("a", "0", 2.5);
    net.c("a", "0", 0);
    EXPECT_EQ(net.rs[0].value, 0.001);
    EXPECT_EQ(net.rs[1].value, 0.001);
    EXPECT_EQ(net.rs[2].value, 0.001);
    EXPECT_EQ(net.rs[3].value, 2.5);
    // Only resistances are raised to the 0.001 floor; a capacitance of 0 is stored as given.
    EXPECT_EQ(net.cs[0].value, 0);
}

TEST(Netlist, PortsCountUpAndProbesCreateNodes) {
    dk::Net net;
    EXPECT_EQ(net.port("a", "b"), 0);
    // Repeating a node pair makes a new port instead of returning the first.
    EXPECT_EQ(net.port("a", "b"), 1);
    EXPECT_EQ(net.port("c", "0"), 2);
    net.out("lonely", "0");
    EXPECT_EQ(net.nn, 4);
    // The ports took nodes 1 to 3, so the probe's new name becomes 4.
    EXPECT_EQ(net.outs[0].p, 4);
    EXPECT_EQ(net.outs[0].n, 0);
}

TEST(Netlist, CoupledWindingsResolveTheirNodesInOrder) {
    dk::Net net;
    dk::Mat L(2, 2);
    L.d = {1, 0.5, 0.5, 2};
    net.coupled({{"A", "B"}, {"C", "0"}}, L);
    EXPECT_EQ(net.n("A"), 1);
    EXPECT_EQ(net.n("B"), 2);
    EXPECT_EQ(net.n("C"), 3);
    ASSERT_EQ(net.cpls.size(), 1u);
    EXPECT_EQ(net.cpls[0].w[1], std::make_pair(3, 0));
    EXPECT_EQ(net.cpls[0].L, L);
}

TEST(Netlist, CopiesAreDeepAndCompareByField) {
    dk::Net net;
    net.r("a", "b", 100);
    net.c("b", "0", 1e-9);
    net.srcs.push_back({net.n("a"), 1000, 0});
    dk::Mat L(1, 1);
    L.d = {0.1};
    net.coupled({{"b", "c"}}, L);
    dk::Net copy = net;
    EXPECT_EQ(copy, net);
    copy.rs[0].value = 200;
    EXPECT_NE(copy, net);
    EXPECT_EQ(net.rs[0].value, 100);
    copy.rs[0].value = 100;
    // The inductance matrix must be copied too, or this write would reach the original.
    copy.cpls[0].L.d[0] = 0.2;
    EXPECT_EQ(net.cpls[0].L.d[0], 0.1);
}

}  // namespace
