// A model's state as bytes, for a snapshot: StateWriter puts values one after
// another, StateReader takes them back in the same order, into the same
// types. Each class lists its fields once, in a static `state(self)` that
// ties them (std::tie), and both directions go by that list:
//
//     template <class Self> static auto state(Self& s) { return std::tie(s.load_, s.wraps_); }
//     void save(StateWriter& out) const override { out(state(*this)); }
//     void load(StateReader& in) override { in(state(*this)); }
//
// Integers and enums go as their fixed width, little-endian; bool as one
// byte; double as its bits; strings, vectors and deques with their length;
// arrays and tuples element by element; an optional with a flag; a class
// with a static state() by its fields. A named section carries its length,
// so a reader that finds another name, or a section longer or shorter than
// it reads, says so instead of taking the bytes for something else.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vboard {

static_assert(std::endian::native == std::endian::little, "state is kept little-endian, as the host is");

// A snapshot that cannot be read: cut short, or of another layout.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
concept StateFields = requires(T& t) { T::state(t); };

template <class T>
struct is_sequence : std::false_type {};
template <class T>
struct is_sequence<std::vector<T>> : std::true_type {};
template <class T>
struct is_sequence<std::deque<T>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

class StateWriter {
public:
    template <class... T>
    void operator()(const T&... values) {
        (put(values), ...);
    }

    // `body(writer)` writes the section's contents.
    template <class Body>
    void section(std::string_view name, Body&& body) {
        put(std::string(name));
        const std::size_t at = bytes_.size();
        put(std::uint64_t{0});
        body(*this);
        const std::uint64_t length = bytes_.size() - at - sizeof(std::uint64_t);
        std::memcpy(bytes_.data() + at, &length, sizeof length);
    }

    void raw(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    template <class T>
    void put(const T& v) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            put(std::uint8_t{v});
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            append(&v, sizeof v);
        } else if constexpr (std::is_same_v<U, double>) {
            put(std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<U, std::string>) {
            put(std::uint64_t{v.size()});
            append(v.data(), v.size());
        } else if constexpr (std::is_array_v<U>) {
            for (const auto& e : v) put(e);
        } else if constexpr (is_sequence<U>::value) {
            put(std::uint64_t{v.size()});
            for (const auto& e : v) put(e);
        } else if constexpr (is_tuple<U>::value) {
            std::apply([&](const auto&... e) { (put(e), ...); }, v);
        } else if constexpr (StateFields<U>) {
            put(U::state(v));
        } else {
            put_other(v);
        }
    }
    template <class T, std::size_t N>
    void put_other(const std::array<T, N>& a) {
        for (const T& e : a) put(e);
    }
    template <class T>
    void put_other(const std::optional<T>& o) {
        put(o.has_value());
        if (o) put(*o);
    }

    void append(const void* data, std::size_t size) {
        if (size == 0) return;
        const std::size_t at = bytes_.size();
        bytes_.resize(at + size);
        std::memcpy(bytes_.data() + at, data, size);
    }

    std::vector<std::uint8_t> bytes_;
};

class StateReader {
public:
    // `what` names the bytes in messages ("snapshot.vbs").
    StateReader(std::span<const std::uint8_t> bytes, std::string what) : bytes_(bytes), what_(std::move(what)) {}

    // Lvalues, or the tuple of them a state() gives.
    template <class... T>
    void operator()(T&&... values) {
        (get(values), ...);
    }

    // `body(reader)` reads the section's contents, all of them.
    template <class Body>
    void section(std::string_view name, Body&& body) {
        std::string found;
        get(found);
        if (found != name)
            throw StateError(what_ + ": holds \"" + found + "\" where \"" + std::string(name) + "\" should be");
        std::uint64_t length = 0;
        get(length);
        StateReader inner(take(length), what_ + ": " + std::string(name));
        body(inner);
        if (!inner.done())
            throw StateError(inner.what_ + ": " + std::to_string(inner.bytes_.size() - inner.at_) +
                             " bytes more than this vboard reads");
    }

    std::span<const std::uint8_t> take(std::uint64_t n) {
        if (n > bytes_.size() - at_) throw StateError(what_ + ": cut short");
        const std::span<const std::uint8_t> part = bytes_.subspan(at_, n);
        at_ += n;
        return part;
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    template <class T>
    void get(T& v) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            std::uint8_t b = 0;
            get(b);
            if (b > 1) throw StateError(what_ + ": a flag reads " + std::to_string(b));
            v = b != 0;
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            std::memcpy(&v, take(sizeof v).data(), sizeof v);
        } else if constexpr (std::is_same_v<U, double>) {
            std::uint64_t bits = 0;
            get(bits);
            v = std::bit_cast<double>(bits);
        } else if constexpr (std::is_same_v<U, std::string>) {
            const std::span<const std::uint8_t> s = take(length(1));
            v.assign(s.begin(), s.end());
        } else if constexpr (std::is_array_v<U>) {
            for (auto& e : v) get(e);
        } else if constexpr (is_sequence<U>::value) {
            const std::uint64_t n = length(1);
            v.clear();
            for (std::uint64_t i = 0; i < n; ++i) get(v.emplace_back());
        } else if constexpr (is_tuple<U>::value) {
            std::apply([&](auto&... e) { (get(e), ...); }, v);
        } else if constexpr (StateFields<U>) {
            auto fields = U::state(v);
            get(fields);
        } else {
            get_other(v);
        }
    }
    template <class T, std::size_t N>
    void get_other(std::array<T, N>& a) {
        for (T& e : a) get(e);
    }
    template <class T>
    void get_other(std::optional<T>& o) {
        bool present = false;
        get(present);
        if (!present) return o.reset();
        get(o.emplace());
    }
    // A count of elements of at least `min_bytes` each, that the bytes left
    // can hold.
    std::uint64_t length(std::uint64_t min_bytes) {
        std::uint64_t n = 0;
        get(n);
        if (n > (bytes_.size() - at_) / min_bytes) throw StateError(what_ + ": cut short");
        return n;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::string what_;
};

}  // namespace vboard
