#include "dk/net.h"

#include <algorithm>

namespace dk {

int Net::n(const std::string& name) {
    if (name == "0") return 0;
    auto [it, fresh] = names.try_emplace(name, nn + 1);
    if (fresh) ++nn;
    return it->second;
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    int ia = n(a);
    int ib = n(b);
    rs.push_back({ia, ib, std::max(ohms, 0.001)});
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

void Net::coupled(const std::vector<std::pair<std::string, std::string>>& windings, const Mat& L) {
    Cpl g;
    for (const auto& [a, b] : windings) {
        int ia = n(a);
        int ib = n(b);
        g.w.emplace_back(ia, ib);
    }
    g.L = L;
    cpls.push_back(std::move(g));
}

}  // namespace dk
