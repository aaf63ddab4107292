// The node-name map of a netlist: names kept sorted in one vector, looked up
// by binary search. Unlike a node-based map it reuses its storage when names
// are dropped and added again, and a copy keeps the source's capacity, so a
// rebuild of a copied netlist with another topology allocates nothing.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dk {

class NameMap {
public:
    using value_type = std::pair<std::string, int>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    NameMap() = default;
    NameMap(const NameMap& o) {
        v_.reserve(o.v_.capacity());
        v_ = o.v_;
    }
    NameMap(NameMap&&) noexcept = default;
    NameMap& operator=(const NameMap& o) {
        if (this != &o) {
            if (v_.capacity() < o.v_.capacity()) v_.reserve(o.v_.capacity());
            v_ = o.v_;
        }
        return *this;
    }
    NameMap& operator=(NameMap&&) noexcept = default;
    bool operator==(const NameMap& o) const { return v_ == o.v_; }

    iterator begin() { return v_.begin(); }
    iterator end() { return v_.end(); }
    const_iterator begin() const { return v_.begin(); }
    const_iterator end() const { return v_.end(); }
    size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }

    iterator find(const std::string& name) {
        auto it = lower(name);
        return it != v_.end() && it->first == name ? it : v_.end();
    }
    const_iterator find(const std::string& name) const {
        return const_cast<NameMap*>(this)->find(name);
    }
    size_t count(const std::string& name) const { return find(name) != end() ? 1 : 0; }
    // The index of a name that must be present (throws std::out_of_range).
    int at(const std::string& name) const {
        auto it = find(name);
        if (it == end()) throw std::out_of_range("no node named '" + name + "'");
        return it->second;
    }
    // Adds a name that is not present yet.
    void emplace(const std::string& name, int index) { v_.insert(lower(name), {name, index}); }
    // Drops every entry for which pred(entry) holds.
    template <class Pred>
    void eraseIf(Pred pred) {
        std::erase_if(v_, pred);
    }

private:
    iterator lower(const std::string& name) {
        return std::lower_bound(v_.begin(), v_.end(), name,
                                [](const value_type& e, const std::string& n) { return e.first < n; });
    }

    std::vector<value_type> v_;
};

}  // namespace dk
