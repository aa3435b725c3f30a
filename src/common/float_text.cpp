/*
 * Gets the shortest round-trip digits from std::to_chars in scientific form and splits them into a
 * digit string and a point position kk. layout then picks plain integer, plain fraction,
 * leading-zero fraction or exponent form from kk. The double and float versions differ only in
 * their kk bounds.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace velm {
namespace {

// Digits and decimal exponent of the shortest representation: value = 0.d1d2...dn * 10^kk.
struct Decimal {
  std::string digits;
  int kk = 0;
  bool negative = false;
};

template <class F>
Decimal shortest_decimal(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // For example, "1.5e-07" gives digits "15", exponent -7 and kk -6, since 0.15 * 10^-6 is the
  // value.
  d.kk = exponent + 1;
  return d;
}

// `max_plain` and `min_plain` are the bounds of kk within which no exponent is written.
template <class F>
std::string layout(F value, int max_plain, int min_plain) {
  Decimal d = shortest_decimal(value);
  std::string out = d.negative ? "-" : "";
  const int length = static_cast<int>(d.digits.size());
  // k counts the zeros to pad after the digits: 100.0 has digits "1", kk 3 and k 2.
  const int k = d.kk - length;
  if (d.digits == "0") {
    out += "0.0";
  } else if (k >= 0 && d.kk <= max_plain) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (d.kk > 0 && d.kk <= max_plain) {
    out += d.digits.substr(0, static_cast<std::size_t>(d.kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.kk));
  } else if (d.kk > min_plain && d.kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.kk), '0');
    out += d.digits;
  } else {
    out += d.digits.front();
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.kk - 1);
  }
  return out;
}

}  // namespace

// Text is plain for magnitudes from 1e-5 up to below 1e16 for double, and from 1e-6 up to below
// 1e13 for float. Outside those bounds an exponent is written: 1e20 has kk 21 and prints "1e20",
// and 1.5e-7 has kk -6 and prints "1.5e-7".
std::string shortest_text(double value) { return layout(value, 16, -5); }
std::string shortest_text(float value) { return layout(value, 13, -6); }

}  // namespace velm
