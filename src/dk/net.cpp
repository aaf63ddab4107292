#include "dk/net.h"

#include <algorithm>

namespace dk {

int Net::n(const std::string& name) {
    if (name == "0") return 0;
    // After clear(), names up to nn are the ones mentioned since; a hint that
    // comes next in order is taken over, anything else drops the stale hints.
    auto it = names.find(name);
    if (it != names.end()) {
        if (it->second <= nn) return it->second;
        if (it->second == nn + 1) return ++nn;
        trim();
    } else if (static_cast<int>(names.size()) > nn) {
        trim();
    }
    names.emplace(name, ++nn);
    return nn;
}

namespace {

template <class T>
void assignKeepingCapacity(std::vector<T>& to, const std::vector<T>& from) {
    if (to.capacity() < from.capacity()) to.reserve(from.capacity());
    to = from;
}

}  // namespace

Net& Net::operator=(const Net& o) {
    if (this == &o) return *this;
    names = o.names;
    nn = o.nn;
    assignKeepingCapacity(rs, o.rs);
    assignKeepingCapacity(cs, o.cs);
    assignKeepingCapacity(cpls, o.cpls);
    assignKeepingCapacity(srcs, o.srcs);
    assignKeepingCapacity(ports, o.ports);
    assignKeepingCapacity(outs, o.outs);
    assignKeepingCapacity(vcs, o.vcs);
    assignKeepingCapacity(isrcs, o.isrcs);
    // spare stays (it is storage, not value) but gets room for the coupled
    // groups, so that the copy's first clear() allocates nothing either.
    if (spare.v.capacity() < cpls.capacity()) spare.v.reserve(cpls.capacity());
    return *this;
}

void Net::clear() {
    nn = 0;
    rs.clear();
    cs.clear();
    for (Cpl& c : cpls) spare.v.push_back(std::move(c));
    cpls.clear();
    srcs.clear();
    ports.clear();
    outs.clear();
    vcs.clear();
    isrcs.clear();
}

void Net::trim() {
    names.eraseIf([this](const NameMap::value_type& e) { return e.second > nn; });
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    int ia = n(a);
    int ib = n(b);
    rs.push_back({ia, ib, resistorValue(ohms)});
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    int ia = n(a);
    int ib = n(b);
    cs.push_back({ia, ib, farads});
}

int Net::port(const std::string& p, const std::string& nn_) {
    int ip = n(p);
    int in = n(nn_);
    ports.push_back({ip, in});
    return static_cast<int>(ports.size()) - 1;
}

void Net::out(const std::string& p, const std::string& nn_) {
    int ip = n(p);
    int in = n(nn_);
    outs.push_back({ip, in});
}

namespace {

// A coupled group for reuse: from the spare list when there is one.
Net::Cpl takeSpare(std::vector<Net::Cpl>& spare) {
    Net::Cpl g;
    if (!spare.empty()) {
        g = std::move(spare.back());
        spare.pop_back();
        g.w.clear();
    }
    return g;
}

}  // namespace

void Net::inductor(const std::string& a, const std::string& b, double henries) {
    Cpl g = takeSpare(spare.v);
    const int ia = n(a);
    const int ib = n(b);
    g.w.emplace_back(ia, ib);
    g.L.zeros(1, 1);
    g.L.d[0] = henries;
    cpls.push_back(std::move(g));
}

void Net::coupled(const std::vector<std::pair<std::string, std::string>>& windings, const Mat& L) {
    Cpl g = takeSpare(spare.v);
    for (const auto& [a, b] : windings) {
        int ia = n(a);
        int ib = n(b);
        g.w.emplace_back(ia, ib);
    }
    g.L = L;
    cpls.push_back(std::move(g));
}

}  // namespace dk
