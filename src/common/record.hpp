// The one record-reading kit. Every wire record is described once, as a table of members
// (name, presence, how its value reads and writes), and read and written from that table:
//
//   template <> struct RecordSpec<Usage> {
//     static constexpr std::string_view name = "struct Usage";
//     static constexpr std::array members{field<&Usage::prompt_tokens>("prompt_tokens"), ...};
//   };
//
// Reading rules, shared by all records: members in any order; undeclared members skipped (or
// kept, for records with `extra`); "duplicate field `{}`"; "missing field `{}`" for the first
// absent required member in declared order; "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}" with the offending value described as the wire peers do
// (null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map); null
// only for optional members; the array form lists members by position ("invalid length {},
// expected {}"). Tagged records carry their tag in "type" and may fall back to `Other`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/json_cursor.hpp"
#include "common/json_writer.hpp"
#include "common/result.hpp"

namespace velm::record {

struct Position {
  std::size_t line;
  std::size_t column;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
  std::string message;
  std::optional<Position> position;  // where the text reader stopped; none for parsed values

  std::string display() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = Result<T, ReadError>;

// What an absent member means. Whether null is accepted follows from the member's type:
// only std::optional members take null (as none).
enum class Presence {
  Required,  // absent fails with "missing field `{}`"
  Optional,  // absent in an object keeps the default; the array form must still list it
  Defaulted  // absent keeps the default, also when the array form ends before it
};

class Reader : public json_text::Cursor {
 public:
  explicit Reader(std::string_view text) : Cursor(text) {}

  // Inside a tagged record the members are read the way the peers read a buffered copy:
  // integer tags select alternatives by position, and surplus array elements are counted.
  bool buffered() const { return buffered_; }
  bool set_buffered(bool on) { return std::exchange(buffered_, on); }
  std::string& scratch() { return scratch_; }

  [[noreturn]] void invalid_type(std::string_view expecting);  // describes the value at the cursor
  [[noreturn]] void invalid_type(const json_text::Number& found, std::string_view expecting);
  [[noreturn]] void invalid_value(const json_text::Number& found, std::string_view expecting);
  [[noreturn]] void invalid_length(std::size_t length, std::string_view expecting);
  [[noreturn]] void missing_field(std::string_view name);
  [[noreturn]] void duplicate_field(std::string_view name);
  [[noreturn]] void unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
  // Elements after the last member of the array form; `used` members were read.
  [[noreturn]] void surplus_elements(std::size_t used);

 private:
  bool buffered_ = false;
  std::string scratch_;
};

// How a value of type T is read and written. Specialised below for the primitive kinds, and for
// every type that has a RecordSpec or a TaggedSpec; other types may bring their own.
template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out);
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) {
    const json_text::Token token = r.peek();
    if (token != json_text::Token::True && token != json_text::Token::False) r.invalid_type("a boolean");
    out = r.read_bool();
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::uint8_t> {
  static void read(Reader& r, std::uint8_t& out);
  static void write(JsonWriter& w, std::uint8_t v) { w.number(static_cast<std::uint64_t>(v)); }
};

template <>
struct Codec<std::uint32_t> {
  static void read(Reader& r, std::uint32_t& out);
  static void write(JsonWriter& w, std::uint32_t v) { w.number(static_cast<std::uint64_t>(v)); }
};

template <>
struct Codec<std::uint64_t> {
  static void read(Reader& r, std::uint64_t& out);
  static void write(JsonWriter& w, std::uint64_t v) { w.number(v); }
};

template <>
struct Codec<float> {
  static void read(Reader& r, float& out);
  static void write(JsonWriter& w, float v) { w.number(v); }
};

template <>
struct Codec<Json> {
  static void read(Reader& r, Json& out) { out = r.read_json(); }
  static void write(JsonWriter& w, const Json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out) {
    if (r.peek() == json_text::Token::Null) {
      r.read_null();
      out.reset();
      return;
    }
    Codec<T>::read(r, out.emplace());
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& out) {
    if (r.peek() != json_text::Token::Array) r.invalid_type("a sequence");
    r.begin_array();
    out.reserve(8);  // most wire lists are short; this spares the first regrowths
    for (bool first = true; r.next_element(first); first = false) Codec<T>::read(r, out.emplace_back());
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// ---- records ----

// How a writer treats an optional member that holds nothing.
enum class WriteNone { AsNull, Omitted };

template <class R>
struct Member {
  std::string_view name;
  Presence presence;
  void (*read)(Reader&, R&);
  void (*write)(JsonWriter&, const R&);
  bool (*omitted)(const R&);  // null unless an empty optional is left out on writing
};

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using record = R;
  using type = T;
};

// One member of a record: `field<&Usage::prompt_tokens>("prompt_tokens")`.
template <auto Ptr>
constexpr auto field(std::string_view name, Presence presence = Presence::Required,
                     WriteNone none = WriteNone::AsNull) {
  using R = typename MemberPointer<decltype(Ptr)>::record;
  using T = typename MemberPointer<decltype(Ptr)>::type;
  Member<R> m{name, presence, [](Reader& r, R& rec) { Codec<T>::read(r, rec.*Ptr); },
              [](JsonWriter& w, const R& rec) { Codec<T>::write(w, rec.*Ptr); }, nullptr};
  if constexpr (requires(const T& v) { v.has_value(); }) {
    if (none == WriteNone::Omitted) m.omitted = [](const R& rec) { return !(rec.*Ptr).has_value(); };
  }
  return m;
}

// Specialised per record: `name` (the expectation text, "struct Usage"), `members`; optional
// `extra` (a Json member that keeps undeclared members) and `objects_only` (no array form).
template <class R>
struct RecordSpec;

template <class R>
concept Record = requires {
  RecordSpec<R>::name;
  RecordSpec<R>::members;
};

namespace detail {

std::string with_elements(std::string_view name, std::size_t count);

template <class R>
std::size_t find_member(std::string_view key) {
  const auto& members = RecordSpec<R>::members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string_view name = members[i].name;
    if (name.size() == key.size() && !key.empty() && name[0] == key[0] && name == key) return i;
  }
  return members.size();
}

}  // namespace detail

// Reads the members of an object at the cursor. With a `tag_key`, the first member of that name
// is the tag (already read) and a second one is a duplicate.
template <class R>
void read_members(Reader& r, R& out, std::string_view tag_key = {}) {
  using Spec = RecordSpec<R>;
  constexpr std::size_t n = Spec::members.size();
  std::array<bool, n> seen{};
  bool tag_seen = false;
  std::string_view key;
  r.begin_object();
  for (bool first = true; r.next_member(first, key, r.scratch()); first = false) {
    if (!tag_key.empty() && key == tag_key) {
      if (tag_seen) r.duplicate_field(tag_key);
      tag_seen = true;
      r.skip_value();
      continue;
    }
    const std::size_t i = detail::find_member<R>(key);
    if (i == n) {
      if constexpr (requires { Spec::extra; }) {
        std::string name(key);
        (out.*Spec::extra)[std::move(name)] = r.read_json();
      } else {
        r.skip_value();
      }
      continue;
    }
    if (seen[i]) r.duplicate_field(key);
    seen[i] = true;
    Spec::members[i].read(r, out);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i] && Spec::members[i].presence == Presence::Required) r.missing_field(Spec::members[i].name);
}

// Reads the members by position from an array whose opening bracket (and, for a tagged record,
// whose tag) the cursor has passed.
template <class R>
void read_positional(Reader& r, R& out, bool at_first_element) {
  using Spec = RecordSpec<R>;
  constexpr std::size_t n = Spec::members.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!r.next_element(at_first_element && i == 0)) {
      for (std::size_t j = i; j < n; ++j)
        if (Spec::members[j].presence != Presence::Defaulted)
          r.invalid_length(j, detail::with_elements(Spec::name, n));
      return;
    }
    Spec::members[i].read(r, out);
  }
  if (r.next_element(at_first_element && n == 0)) r.surplus_elements(n);
}

template <Record R>
void read_record(Reader& r, R& out) {
  using Spec = RecordSpec<R>;
  const json_text::Token token = r.peek();
  if (token == json_text::Token::Object) return read_members(r, out);
  if constexpr (!requires { Spec::objects_only; }) {
    if (token == json_text::Token::Array) {
      r.begin_array();
      return read_positional(r, out, true);
    }
  }
  r.invalid_type(Spec::name);
}

template <Record R>
void write_members(JsonWriter& w, const R& v) {
  using Spec = RecordSpec<R>;
  for (const auto& m : Spec::members) {
    if (m.omitted && m.omitted(v)) continue;
    w.key(m.name);
    m.write(w, v);
  }
  if constexpr (requires { Spec::extra; }) {
    for (const auto& [name, item] : (v.*Spec::extra).items()) {
      w.key(name);
      w.value(item);
    }
  }
}

template <Record R>
struct Codec<R> {
  static void read(Reader& r, R& out) { read_record(r, out); }
  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

// ---- tagged records ----

// Specialised per tagged record V, whose `value` member is a std::variant of records: `name`
// ("internally tagged enum X"), `tags` (the tag texts by alternative position). With
// `other_tag`, the variant has one more alternative after them, `Other`, which unknown tags
// (and integer tags past the list) select and which is written with that tag.
template <class V>
struct TaggedSpec;

template <class V>
concept Tagged = requires {
  TaggedSpec<V>::name;
  TaggedSpec<V>::tags;
};

inline constexpr std::string_view kTagKey = "type";

namespace detail {

template <class V>
constexpr bool has_other = requires { TaggedSpec<V>::other_tag; };

template <class V>
std::size_t read_tag(Reader& r) {
  using Spec = TaggedSpec<V>;
  constexpr std::size_t known = Spec::tags.size();
  const json_text::Token token = r.peek();
  if (token == json_text::Token::String) {
    const std::string_view name = r.read_string_view(r.scratch());
    for (std::size_t i = 0; i < known; ++i)
      if (Spec::tags[i] == name) return i;
    if constexpr (has_other<V>) return known;
    r.unknown_variant(name, Spec::tags.data(), known);
  }
  if (token == json_text::Token::Number && r.buffered()) {
    const json_text::Number n = r.read_number();
    if (n.kind != json_text::Number::Kind::Unsigned) r.invalid_type(n, "variant identifier");
    if (n.u < known) return static_cast<std::size_t>(n.u);
    if constexpr (has_other<V>) return known;
    r.invalid_value(n, "variant index 0 <= i < " + std::to_string(known));
  }
  r.invalid_type("variant identifier");
}

template <class V, std::size_t I>
void read_alternative(Reader& r, V& out, bool array_form) {
  using A = std::variant_alternative_t<I, decltype(V::value)>;
  A alt{};
  const bool was_buffered = r.set_buffered(true);
  if (array_form)
    read_positional(r, alt, false);
  else
    read_members(r, alt, kTagKey);
  r.set_buffered(was_buffered);
  out.value.template emplace<I>(std::move(alt));
}

template <class V, std::size_t... I>
void read_alternative_at(Reader& r, V& out, std::size_t index, bool array_form, std::index_sequence<I...>) {
  using Fn = void (*)(Reader&, V&, bool);
  static constexpr Fn kReaders[] = {&read_alternative<V, I>...};
  kReaders[index](r, out, array_form);
}

}  // namespace detail

template <Tagged V>
void read_tagged(Reader& r, V& out) {
  constexpr auto alternatives = std::variant_size_v<decltype(V::value)>;
  const json_text::Token token = r.peek();
  std::size_t index = 0;
  bool array_form = false;
  if (token == json_text::Token::Object) {
    // The tag may stand anywhere: find it first, then read the members from the start.
    const auto start = r.mark();
    std::optional<std::size_t> found;
    std::string_view key;
    r.begin_object();
    for (bool first = true; r.next_member(first, key, r.scratch()); first = false) {
      if (key == kTagKey) {
        found = detail::read_tag<V>(r);
        break;
      }
      r.skip_value();
    }
    if (!found) r.missing_field(kTagKey);
    index = *found;
    r.reset(start);
  } else if (token == json_text::Token::Array) {
    r.begin_array();
    if (!r.next_element(true)) r.missing_field(kTagKey);
    index = detail::read_tag<V>(r);
    array_form = true;
  } else {
    r.invalid_type(TaggedSpec<V>::name);
  }
  detail::read_alternative_at(r, out, index, array_form, std::make_index_sequence<alternatives>{});
}

template <Tagged V>
std::string_view tag_of(const V& v) {
  using Spec = TaggedSpec<V>;
  const std::size_t index = v.value.index();
  if constexpr (detail::has_other<V>) {
    if (index == Spec::tags.size()) return Spec::other_tag;
  }
  return Spec::tags[index];
}

template <Tagged V>
struct Codec<V> {
  static void read(Reader& r, V& out) { read_tagged(r, out); }
  static void write(JsonWriter& w, const V& v) {
    w.begin_object();
    w.key(kTagKey);
    w.string(tag_of(v));
    std::visit([&](const auto& alt) { write_members(w, alt); }, v.value);
    w.end_object();
  }
};

// ---- entry points ----

namespace detail {

std::optional<ReadError> check_utf8(std::string_view text);
ReadError to_error(const json_text::Failure& failure, std::string_view text, bool with_position);
std::string to_text(const Json& value);

template <class T>
ReadResult<T> read_whole(std::string_view text, bool buffered, bool with_position) {
  if (auto bad = check_utf8(text)) return err(std::move(*bad));
  Reader r(text);
  r.set_buffered(buffered);
  try {
    T value{};
    Codec<T>::read(r, value);
    r.finish();
    return value;
  } catch (const json_text::Failure& failure) {
    return err(to_error(failure, text, with_position));
  }
}

}  // namespace detail

// Reads JSON text that must hold exactly one value (white space around it allowed).
template <class T>
ReadResult<T> read_text(std::string_view text) {
  return detail::read_whole<T>(text, false, true);
}

// Reads a value that was parsed already, the way the peers read buffered values: integer tags
// are accepted and errors carry no position.
template <class T>
ReadResult<T> read_parsed(const Json& value) {
  return detail::read_whole<T>(detail::to_text(value), true, false);
}

template <class T>
void write(JsonWriter& w, const T& value) {
  Codec<T>::write(w, value);
}

template <class T>
std::string write_text(const T& value) {
  std::string out;
  JsonWriter w(out);
  Codec<T>::write(w, value);
  return out;
}

namespace detail {
Json parse_written(const std::string& text);
}

// The value as a JSON value (object keys then sort, as everywhere in JSON values).
template <class T>
Json to_json(const T& value) {
  return detail::parse_written(write_text(value));
}

}  // namespace velm::record
