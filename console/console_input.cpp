#include <console/console_input.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace console {
namespace {

bool is_space(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Characters that can belong to a float in strtof's syntax: digits, signs,
// the point, exponents, hexadecimal digits, "nan", "inf", "infinity" and
// the "nan(...)" payload.
bool may_extend_float(int c) {
  return c != EOF && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                      c == '.' || c == '(' || c == ')' || c == '_');
}

}  // namespace

int console_reader::next() {
  if (pending_count_ > 0) return static_cast<unsigned char>(pending_[--pending_count_]);
  return std::fgetc(source_);
}

void console_reader::put_back(int c) {
  if (c != EOF && pending_count_ <= longest_token)
    pending_[pending_count_++] = static_cast<char>(c);
}

int console_reader::skip_space() {
  int c = next();
  while (is_space(c)) c = next();
  return c;
}

answer<std::int16_t> console_reader::read_int16() {
  std::fflush(prompts_);
  int c = skip_space();
  const bool negative = c == '-';
  if (c == '+' || c == '-') c = next();
  if (!is_digit(c)) {
    put_back(c);
    return {read_status::no_number, 0};
  }
  // The magnitude saturates just past the range, so any number of digits
  // is consumed without overflow.
  long magnitude = 0;
  for (; is_digit(c); c = next()) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 32768) magnitude = 32769;
  }
  put_back(c);
  const long value = negative ? -magnitude : magnitude;
  if (value < INT16_MIN || value > INT16_MAX) return {read_status::out_of_range, 0};
  return {read_status::number, static_cast<std::int16_t>(value)};
}

answer<float> console_reader::read_float() {
  std::fflush(prompts_);
  char token[longest_token + 1] = {};
  int length = 0;
  int c = skip_space();
  for (; may_extend_float(c); c = next()) {
    if (length == longest_token) {
      while (may_extend_float(c)) c = next();
      put_back(c);
      return {read_status::out_of_range, 0.0f};
    }
    token[length++] = static_cast<char>(c);
  }
  put_back(c);
  token[length] = '\0';

  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(token, &end);
  const int used = static_cast<int>(end - token);
  for (int i = length - 1; i >= used; --i) put_back(static_cast<unsigned char>(token[i]));
  if (used == 0) return {read_status::no_number, 0.0f};
  // Overflow is refused; an explicit "inf" and gradual underflow are not.
  if (errno == ERANGE && std::isinf(value)) return {read_status::out_of_range, 0.0f};
  return {read_status::number, value};
}

}  // namespace console
