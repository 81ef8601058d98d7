/*
 * Translates shader text to Direct3D 8 token streams and back, with one opcode table serving both
 * ways. Assembling reads a version line, then turns each further line into an opcode token
 * followed by its packed operands; errors travel up as a stored message and get their line number
 * at the top. Disassembling walks the tokens in a single loop and names registers from their type
 * bits and the shader kind. Both directions write their result only on success, so a failed call
 * leaves the caller's output as it was.
 */
#include "platform/d3dx/shader_assembler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace d3dx {

namespace {

// Register types as they sit in bits 28 to 30 of a parameter token. kAddrTex is shared: it means
// a0 in a vertex shader and tN in a pixel shader, so a token can only be named when the shader
// kind is known.
enum RegType : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kAddrTex = 3, kRastOut = 4, kAttrOut = 5, kTexOut = 6 };

// One row per spelling. Assembling looks rows up by name, disassembling by code, and both skip
// rows whose vs or ps flag does not fit the shader.
struct OpInfo {
  const char* name;
  uint32_t code;
  int operands;  // destination included
  bool vs, ps;
};

// Names are lower case because Run lowers each line before the lookup. Codes 64 and 66 appear
// twice, once for each spelling, and the ps.1.4 checks in both directions pick between them. The 5
// of def counts its register and four numbers.
const OpInfo kOps[] = {
    {"nop", 0, 0, true, true},       {"mov", 1, 2, true, true},       {"add", 2, 3, true, true},
    {"sub", 3, 3, true, true},       {"mad", 4, 4, true, true},       {"mul", 5, 3, true, true},
    {"rcp", 6, 2, true, false},      {"rsq", 7, 2, true, false},      {"dp3", 8, 3, true, true},
    {"dp4", 9, 3, true, true},       {"min", 10, 3, true, false},     {"max", 11, 3, true, false},
    {"slt", 12, 3, true, false},     {"sge", 13, 3, true, false},     {"exp", 14, 2, true, false},
    {"log", 15, 2, true, false},     {"lit", 16, 2, true, false},     {"dst", 17, 3, true, false},
    {"lrp", 18, 4, false, true},     {"frc", 19, 2, true, false},     {"m4x4", 20, 3, true, false},
    {"m4x3", 21, 3, true, false},    {"m3x4", 22, 3, true, false},    {"m3x3", 23, 3, true, false},
    {"m3x2", 24, 3, true, false},    {"texcoord", 64, 1, false, true}, {"texcrd", 64, 2, false, true},
    {"texkill", 65, 1, false, true}, {"tex", 66, 1, false, true},     {"texld", 66, 2, false, true},
    {"texbem", 67, 2, false, true},  {"texbeml", 68, 2, false, true}, {"texreg2ar", 69, 2, false, true},
    {"texreg2gb", 70, 2, false, true}, {"texm3x2pad", 71, 2, false, true}, {"texm3x2tex", 72, 2, false, true},
    {"texm3x3pad", 73, 2, false, true}, {"texm3x3tex", 74, 2, false, true}, {"texm3x3diff", 75, 2, false, true},
    {"texm3x3spec", 76, 3, false, true}, {"texm3x3vspec", 77, 2, false, true}, {"expp", 78, 2, true, false},
    {"logp", 79, 2, true, false},    {"cnd", 80, 4, false, true},     {"def", 81, 5, true, true},
    {"texreg2rgb", 82, 2, false, true}, {"texdp3tex", 83, 2, false, true}, {"texm3x2depth", 84, 2, false, true},
    {"texdp3", 85, 2, false, true},  {"texm3x3", 86, 2, false, true}, {"texdepth", 87, 1, false, true},
    {"cmp", 88, 4, false, true},     {"bem", 89, 3, false, true},     {"phase", 0xFFFD, 0, false, true},
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Colour and position letters are interchangeable: .g and .y both give 1. The -1 for other letters
// is what Destination and Source rely on to reject a bad mask or swizzle.
int ComponentIndex(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

// Holds the state of one assembly; tokens_ and line_ are not reset by Run, so each text needs a
// new object.
class Assembler {
 public:
  bool Run(const std::string& text, std::vector<uint32_t>* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    bool haveVersion = false;
    while (std::getline(in, line)) {
      ++line_;
      for (const char* marker : {";", "//"}) {
        const size_t at = line.find(marker);
        if (at != std::string::npos) line.resize(at);
      }
      line = Lower(Trim(line));
      if (line.empty()) continue;
      if (!haveVersion) {
        unsigned major = 0, minor = 0;
        char kind[3] = {};
        if (std::sscanf(line.c_str(), "%2[vsp].%u.%u", kind, &major, &minor) != 3 ||
            (std::strcmp(kind, "vs") && std::strcmp(kind, "ps")))
          return Fail(error, "expected a version line such as vs.1.1 or ps.1.4");
        vertex_ = std::strcmp(kind, "vs") == 0;
        if (major != 1 || (vertex_ && minor > 1) || (!vertex_ && minor > 4))
          return Fail(error, "unsupported shader version");
        minor_ = minor;
        // The high half tells the shader kind and the low half holds major and minor in a byte
        // each: vs.1.1 gives 0xFFFE0101, ps.1.4 gives 0xFFFF0104.
        tokens_.push_back((vertex_ ? 0xFFFE0000u : 0xFFFF0000u) | 0x100u | minor);
        haveVersion = true;
        continue;
      }
      if (!Instruction(line)) return Fail(error, message_);
    }
    if (!haveVersion) return Fail(error, "empty shader");
    tokens_.push_back(0x0000FFFF);
    *out = tokens_;
    return true;
  }

 private:
  bool Fail(std::string* error, const std::string& message) {
    if (error) *error = "line " + std::to_string(line_) + ": " + message;
    return false;
  }
  bool Bad(const std::string& message) {
    message_ = message;
    return false;
  }

  // Parses one trimmed, lowered, non-empty line into an opcode token and its parameter tokens.
  // Tokens may already be appended when it fails, but Run then returns without copying tokens_
  // out.
  bool Instruction(std::string line) {
    uint32_t token = 0;
    if (line[0] == '+') {
      if (vertex_) return Bad("co-issue is for pixel shaders");
      token |= 0x40000000u;
      line = Trim(line.substr(1));
    }
    const size_t space = line.find_first_of(" \t");
    std::string name = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
    // Instruction modifiers follow the name: _x2 _x4 _x8 _d2 _d4 _d8 _sat.
    uint32_t shift = 0;
    bool saturate = false;
    size_t us;
    // Peels suffixes off from the right, so mul_x2_sat yields sat, then x2, and leaves mul. Names
    // that begin with tex are left whole and thus take no modifiers. Divisions are stored as a
    // 4-bit negative power of two: _d2 is 15 for -1, _d8 is 13 for -3.
    while ((us = name.rfind('_')) != std::string::npos && name.find("tex") != 0) {
      const std::string mod = name.substr(us + 1);
      if (mod == "sat") saturate = true;
      else if (mod == "x2") shift = 1;
      else if (mod == "x4") shift = 2;
      else if (mod == "x8") shift = 3;
      else if (mod == "d2") shift = 15;
      else if (mod == "d4") shift = 14;
      else if (mod == "d8") shift = 13;
      else return Bad("unknown instruction modifier _" + mod);
      name.resize(us);
    }
    if ((shift || saturate) && vertex_) return Bad("instruction modifiers are for pixel shaders");
    const OpInfo* op = nullptr;
    for (const OpInfo& o : kOps)
      if (name == o.name && (vertex_ ? o.vs : o.ps)) op = &o;
    if (!op) return Bad("unknown instruction \"" + name + "\"");
    std::vector<std::string> operands;
    std::string current;
    int depth = 0;
    for (char c : rest) {
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == ',' && depth == 0) {
        operands.push_back(Trim(current));
        current.clear();
      } else {
        current += c;
      }
    }
    if (!Trim(current).empty()) operands.push_back(Trim(current));
    // texcoord/tex become texcrd/texld with two operands in ps.1.4.
    int expected = op->operands;
    if (!vertex_ && minor_ == 4 && (op->code == 64 || op->code == 66)) expected = 2;
    if (!vertex_ && minor_ < 4 && (std::strcmp(op->name, "texcrd") == 0 || std::strcmp(op->name, "texld") == 0))
      return Bad(std::string(op->name) + " needs ps.1.4");
    if (int(operands.size()) != expected)
      return Bad(std::string(op->name) + " takes " + std::to_string(expected) + " operands");
    tokens_.push_back(token | op->code);
    if (op->code == 81) {  // def cN, four numbers
      uint32_t dst;
      // The constant's register is packed like a destination with no shift or saturation; the four
      // floats follow as raw bits, so 1.0 becomes 0x3F800000.
      if (!Destination(operands[0], 0, false, &dst)) return false;
      tokens_.push_back(dst);
      for (int i = 1; i < 5; ++i) {
        char* end = nullptr;
        const float v = std::strtof(operands[i].c_str(), &end);
        if (end == operands[i].c_str() || *end) return Bad("def needs four numbers");
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        tokens_.push_back(bits);
      }
      return true;
    }
    for (size_t i = 0; i < operands.size(); ++i) {
      uint32_t t;
      // Operand 0 goes through Destination even where the instruction only reads it, as texkill
      // does, so it takes a write mask and no source modifier.
      if (i == 0 ? !Destination(operands[i], shift, saturate, &t) : !Source(operands[i], &t)) return false;
      tokens_.push_back(t);
    }
    return true;
  }

  // Register name to type and number.
  bool Register(const std::string& text, uint32_t* type, uint32_t* num, bool* relative) {
    *relative = false;
    if (text.empty()) return false;  // ".x" alone: a mask without a register
    // At most four digits keep std::stoul far from overflow; the range check then decides, so 2047
    // passes and 2048 fails.
    auto number = [&](const std::string& digits, uint32_t* value) {
      if (digits.empty() || digits.size() > 4) return false;
      for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      *value = uint32_t(std::stoul(digits));
      return *value <= 2047;  // the token's 11-bit register number
    };
    if (text == "opos") return *type = kRastOut, *num = 0, true;
    if (text == "ofog") return *type = kRastOut, *num = 1, true;
    if (text == "opts") return *type = kRastOut, *num = 2, true;
    if (text == "a0") return *type = kAddrTex, *num = 0, vertex_;
    if (text.rfind("od", 0) == 0) return *type = kAttrOut, number(text.substr(2), num);
    if (text.rfind("ot", 0) == 0) return *type = kTexOut, number(text.substr(2), num);
    // Accepts c[5], c[a0.x] and c[a0.x + 5]; spaces are removed first. The last gives relative =
    // true and num = 5, and a missing offset counts as 0.
    if (text.rfind("c[", 0) == 0 && text.back() == ']') {
      std::string inside = text.substr(2, text.size() - 3);
      inside.erase(std::remove_if(inside.begin(), inside.end(), ::isspace), inside.end());
      *type = kConst;
      if (inside.rfind("a0.x", 0) == 0) {
        *relative = true;
        if (inside == "a0.x") return *num = 0, true;
        if (inside[4] != '+') return false;
        return number(inside.substr(5), num);
      }
      return number(inside, num);
    }
    const char kind = text[0];
    const std::string digits = text.substr(1);
    switch (kind) {
      case 'r': *type = kTemp; break;
      case 'v': *type = kInput; break;
      case 'c': *type = kConst; break;
      case 't': *type = kAddrTex; if (vertex_) return false; break;
      default: return false;
    }
    return number(digits, num);
  }

  // Splits off the write mask and packs the token: bit 31 marks a parameter, then type at 28,
  // shift at 24, saturation at 20, mask at 16 and the register number at the bottom. r1.xy gives
  // mask 3 and token 0x80030001.
  bool Destination(const std::string& text, uint32_t shift, bool saturate, uint32_t* token) {
    std::string reg = text, mask;
    const size_t dot = text.find('.');
    if (dot != std::string::npos && text.find('[') == std::string::npos) reg = text.substr(0, dot), mask = text.substr(dot + 1);
    else if (text.rfind("a0.", 0) == 0) reg = "a0", mask = text.substr(3);
    uint32_t type, num, bits = 0;
    bool relative;
    if (!Register(reg, &type, &num, &relative) || relative) return Bad("bad destination register \"" + text + "\"");
    int last = -1;
    for (char c : mask) {
      const int i = ComponentIndex(c);
      // Letters must rise in x, y, z, w order without repeats, so .xz passes and .zx fails. An
      // unknown letter gives -1, which never exceeds last and so fails too.
      if (i <= last) return Bad("bad write mask \"." + mask + "\"");
      bits |= 1u << i;
      last = i;
    }
    if (mask.empty()) bits = 0xF;
    *token = 0x80000000u | (type << 28) | (shift << 24) | (saturate ? 1u << 20 : 0) | (bits << 16) | num;
    return true;
  }

  // Takes the operand apart from the outside in: '1-' or '-', then the swizzle, then the register
  // suffix, leaving a bare name for Register. -r0_bias.x thus gives negate, swizzle x, suffix bias
  // and r0, with modifier 3.
  bool Source(std::string text, uint32_t* token) {
    uint32_t mod = 0;
    bool negate = false, complement = false;
    if (text.rfind("1-", 0) == 0) complement = true, text = Trim(text.substr(2));
    if (!text.empty() && text[0] == '-') negate = true, text = Trim(text.substr(1));
    std::string swizzle;
    const size_t close = text.find(']');
    // The search starts at the closing bracket, since the dot in c[a0.x + 5] belongs to the index,
    // not to a swizzle.
    const size_t dot = text.find('.', close == std::string::npos ? 0 : close);
    if (dot != std::string::npos) swizzle = text.substr(dot + 1), text = text.substr(0, dot);
    // Register suffixes: _bias _bx2 _x2 _dz _dw (_db/_da are the 1.4 spellings of _dz/_dw).
    std::string suffix;
    const size_t us = text.find('_');
    if (us != std::string::npos) suffix = text.substr(us + 1), text = text.substr(0, us);
    // The modifier number packs the suffix and the sign together, the negated form being one above
    // the plain one; _dz and _dw have no negated form.
    if (suffix.empty()) mod = negate ? 1 : 0;
    else if (suffix == "bias") mod = negate ? 3 : 2;
    else if (suffix == "bx2") mod = negate ? 5 : 4;
    else if (suffix == "x2") mod = negate ? 8 : 7;
    else if ((suffix == "dz" || suffix == "db") && !negate) mod = 9;
    else if ((suffix == "dw" || suffix == "da") && !negate) mod = 10;
    else return Bad("unknown source modifier _" + suffix);
    if (complement) {
      if (mod != 0) return Bad("complement takes no other modifier");
      mod = 6;
    }
    if (mod && vertex_ && mod != 1) return Bad("vertex shaders only negate sources");
    uint32_t type, num;
    bool relative;
    if (!Register(text, &type, &num, &relative)) return Bad("bad source register \"" + text + "\"");
    // 0xE4 is the identity swizzle: two bits per component, 3-2-1-0 from the top.
    uint32_t sw = 0xE4;
    if (!swizzle.empty()) {
      if (swizzle.size() > 4) return Bad("bad swizzle \"." + swizzle + "\"");
      sw = 0;
      for (size_t i = 0; i < 4; ++i) {
        // A short swizzle repeats its last letter: .xy selects x, y, y, y and packs to 0x54.
        const int c = ComponentIndex(swizzle[std::min(i, swizzle.size() - 1)]);
        if (c < 0) return Bad("bad swizzle \"." + swizzle + "\"");
        sw |= uint32_t(c) << (2 * i);
      }
    }
    *token = 0x80000000u | (type << 28) | (mod << 24) | (sw << 16) | (relative ? 1u << 13 : 0) | num;
    return true;
  }

  std::vector<uint32_t> tokens_;
  bool vertex_ = true;
  uint32_t minor_ = 1;
  int line_ = 0;
  std::string message_;
};

// Turns a parameter token's register back into text. Bit 13 marks an index through a0.x.
// Mixed-case names such as oPos can be assembled again because the assembler lowers its input
// first.
std::string RegisterText(uint32_t token, bool vertex) {
  const uint32_t type = (token >> 28) & 7, num = token & 0xFFF;
  switch (type) {
    case kTemp: return "r" + std::to_string(num);
    case kInput: return "v" + std::to_string(num);
    case kConst:
      if (token & (1u << 13)) return num ? "c[a0.x + " + std::to_string(num) + "]" : "c[a0.x]";
      return "c" + std::to_string(num);
    case kAddrTex: return vertex ? "a0" : "t" + std::to_string(num);
    case kRastOut: return num == 0 ? "oPos" : num == 1 ? "oFog" : "oPts";
    case kAttrOut: return "oD" + std::to_string(num);
    default: return "oT" + std::to_string(num);
  }
}

}  // namespace

bool AssembleShader(const std::string& text, std::vector<uint32_t>* tokens, std::string* error) {
  Assembler a;
  return a.Run(text, tokens, error);
}

bool DisassembleShader(const std::vector<uint32_t>& tokens, std::string* text, std::string* error) {
  auto fail = [&](const std::string& m, size_t at) {
    if (error) *error = m + " at token " + std::to_string(at);
    return false;
  };
  if (tokens.empty()) return fail("no tokens", 0);
  const uint32_t version = tokens[0];
  const bool vertex = (version & 0xFFFF0000u) == 0xFFFE0000u;
  if (!vertex && (version & 0xFFFF0000u) != 0xFFFF0000u) return fail("no version token", 0);
  const uint32_t minor = version & 0xFF;
  std::ostringstream out;
  out << (vertex ? "vs." : "ps.") << ((version >> 8) & 0xFF) << "." << minor << "\n";
  size_t i = 1;
  while (true) {
    if (i >= tokens.size()) return fail("missing end token", i);
    const uint32_t token = tokens[i++];
    if (token == 0x0000FFFF) break;
    const uint32_t code = token & 0xFFFF;
    if (code == 0xFFFE) {
      i += (token >> 16) & 0x7FFF;
      continue;
    }
    const OpInfo* op = nullptr;
    for (const OpInfo& o : kOps)
      if (o.code == code && (vertex ? o.vs : o.ps)) {
        // texcrd and texld are the ps.1.4 spellings.
        const bool v14 = !vertex && minor == 4;
        // For codes 64 and 66 the row is skipped when its spelling does not match the version, so
        // ps.1.4 prints texcrd and texld and older ones texcoord and tex.
        if ((code == 64 || code == 66) && (std::strcmp(o.name, "texcrd") == 0 || std::strcmp(o.name, "texld") == 0) != v14)
          continue;
        op = &o;
        break;
      }
    if (!op) return fail("unknown instruction " + std::to_string(code), i - 1);
    const int operands = (!vertex && minor == 4 && (code == 64 || code == 66)) ? 2 : op->operands;
    if (i + size_t(operands) > tokens.size()) return fail("truncated instruction", i);
    out << ((token & 0x40000000u) ? "+" : "") << op->name;
    if (code == 81) {
      float v[4];
      // The register is at i and the floats follow it, hence i + 1. Nine significant digits are
      // enough for a finite float to read back to the same value.
      std::memcpy(v, &tokens[i + 1], sizeof v);
      char numbers[128];
      std::snprintf(numbers, sizeof numbers, ", %.9g, %.9g, %.9g, %.9g", double(v[0]), double(v[1]), double(v[2]),
                    double(v[3]));
      out << " " << RegisterText(tokens[i], vertex) << numbers << "\n";
      i += 5;
      continue;
    }
    for (int k = 0; k < operands; ++k) {
      const uint32_t p = tokens[i++];
      if (!(p & 0x80000000u)) return fail("parameter token without its marker bit", i - 1);
      if (k == 0) {
        const uint32_t shift = (p >> 24) & 0xF;
        const char* shifts[16] = {"", "_x2", "_x4", "_x8", "", "", "", "", "", "", "", "", "", "_d8", "_d4", "_d2"};
        // Shift and saturation live in the destination token but belong to the instruction name,
        // which was printed without a space so that these suffixes can follow: mul, then _x2_sat,
        // then r0.
        out << shifts[shift] << ((p & (1u << 20)) ? "_sat" : "") << " " << RegisterText(p, vertex);
        const uint32_t mask = (p >> 16) & 0xF;
        if (mask != 0xF && mask != 0) {
          out << ".";
          for (int c = 0; c < 4; ++c)
            if (mask & (1u << c)) out << "xyzw"[c];
        }
      } else {
        const uint32_t mod = (p >> 24) & 0xF;
        std::string r = RegisterText(p, vertex);
        const char* suffixes[11] = {"", "", "_bias", "_bias", "_bx2", "_bx2", "", "_x2", "_x2", "_dz", "_dw"};
        if (mod > 10) return fail("unknown source modifier", i - 1);
        r += suffixes[mod];
        const uint32_t sw = (p >> 16) & 0xFF;
        if (sw != 0xE4) {
          // The shortest spelling that expands to the same swizzle.
          std::string s;
          // Expands to four letters, then drops repeated ones from the end: 0x54 becomes xyyy and
          // then xy, and Source repeats the last letter to get back to 0x54.
          for (int c = 0; c < 4; ++c) s += "xyzw"[(sw >> (2 * c)) & 3];
          while (s.size() > 1 && s[s.size() - 1] == s[s.size() - 2]) s.pop_back();
          r += "." + s;
        }
        if (mod == 1 || mod == 3 || mod == 5 || mod == 8) r = "-" + r;
        if (mod == 6) r = "1-" + r;
        out << ", " << r;
      }
    }
    out << "\n";
  }
  *text = out.str();
  return true;
}

}  // namespace d3dx
