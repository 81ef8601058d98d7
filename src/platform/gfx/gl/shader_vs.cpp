/*
 * Translates vs.1.0 and vs.1.1 token streams to GLSL text and parses the matching vertex
 * declarations. In the translator, Run steps through the instructions, Instruction first reads all
 * operands and then builds one expression, and Write assigns it to a register or output. Unlike a
 * scheme with deferred writes, each statement goes to the body at once, since instructions here
 * run strictly one after another. The generated code depends on the uniform array and functions
 * returned by VertexShaderHelpers. ParseDeclaration is independent of the translator and works out
 * element offsets, stream strides and constants preset by the declaration.
 */
#include "platform/gfx/gl/shader_vs.h"

#include <cstring>
#include <sstream>

namespace gfx::gl {

namespace {

// Token fields shared by the shader versions.
constexpr uint32_t kRegNumMask = 0x00000FFF;
constexpr uint32_t kRegTypeShift = 28;
// The write mask and the swizzle share a bit position without conflict: the first exists only in
// destination tokens, the second only in source tokens.
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSrcModShift = 24;
// Marks a constant operand whose index is added to the address register when the shader runs.
constexpr uint32_t kRelative = 1u << 13;

// Three-bit register class of a parameter token. The address register can be read and written,
// inputs and constants are read-only here, and the output classes are write-only.
enum RegType : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kRastOut = 4, kAttrOut = 5, kTexCrdOut = 6 };

enum Opcode : uint32_t {
  kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9,
  kMin = 10, kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLit = 16, kDst = 17, kLrp = 18,
  kFrc = 19, kM4x4 = 20, kM4x3 = 21, kM3x4 = 22, kM3x3 = 23, kM3x2 = 24, kExpp = 78, kLogp = 79,
  kComment = 0xFFFE, kEnd = 0xFFFF,
};

// Limits enforced during translation. kConsts has to agree with the size of u_c and the bound
// inside C in the helper text, and with the constant limit in ParseDeclaration.
constexpr uint32_t kTemps = 12, kInputs = 16, kConsts = 96;

// Stores a message with its token index, if the caller wants one. The returned string is empty,
// and ParseDeclaration ignores it and returns false itself.
std::string Fail(std::string* error, const std::string& message, size_t at) {
  if (error) *error = message + " at token " + std::to_string(at);
  return {};
}

// Meant for one run: body_ and inputs_ accumulate and are not cleared. The tokens and the error
// string are only borrowed.
class Translator {
 public:
  Translator(const uint32_t* tokens, size_t max, std::string* error) : t_(tokens), max_(max), error_(error) {}

  bool Run(TranslatedVertexShader* out) {
    if (max_ < 2 || !t_) return Error("shader too short");
    if (t_[0] != 0xFFFE0101 && t_[0] != 0xFFFE0100) return Error("not a vs.1.0 or vs.1.1 shader");
    pos_ = 1;
    while (true) {
      if (pos_ >= max_) return Error("missing end token");
      const uint32_t token = t_[pos_];
      const uint32_t op = token & 0xFFFF;
      if (token == kShaderEnd) {
        ++pos_;
        break;
      }
      if (op == kComment) {
        // The comment's length in words, not counting its own token. A length that overshoots the
        // buffer is reported as a missing end token on the next pass of the loop.
        const size_t length = (token >> 16) & 0x7FFF;
        pos_ += 1 + length;
        continue;
      }
      ++pos_;
      if (!Instruction(op)) return false;
    }
    // The result is written only on success, so a failed translation leaves the caller's object as
    // it was.
    out->body = body_.str();
    out->inputs = inputs_;
    out->tokens = pos_;
    return true;
  }

 private:
  bool Error(const std::string& message) {
    if (error_) *error_ = message + " at token " + std::to_string(pos_);
    return false;
  }

  // Checks the bounds before reading and requires the parameter marker bit, so an instruction that
  // is too short cannot swallow the following opcode.
  bool Next(uint32_t* token) {
    if (pos_ >= max_) return Error("truncated instruction");
    *token = t_[pos_++];
    if (!(*token & 0x80000000u)) return Error("parameter token without its marker bit");
    return true;
  }

  // The register a source token names, offset by k registers (matrix rows).
  bool Register(uint32_t token, uint32_t k, std::string* out) {
    // The row offset is added before the range checks, so a matrix starting at c94 with four rows
    // fails when row 2 reaches 96.
    const uint32_t type = (token >> kRegTypeShift) & 7, num = (token & kRegNumMask) + k;
    switch (type) {
      case kTemp:
        if (num >= kTemps) return Error("temporary register out of range");
        *out = "r[" + std::to_string(num) + "]";
        return true;
      case kInput:
        if (num >= kInputs) return Error("input register out of range");
        // Collects the inputs the shader reads as a bit mask: reading v0 and v3 yields 9. Matrix
        // rows taken from input registers are counted too.
        inputs_ |= 1u << num;
        *out = "v" + std::to_string(num);
        return true;
      case kConst:
        // The final index is unknown during translation, so no range check is possible here. The C
        // helper does it at run time and returns zero outside 0..95.
        if (token & kRelative) {
          *out = "C(a0 + " + std::to_string(num) + ")";
          return true;
        }
        if (num >= kConsts) return Error("constant register out of range");
        *out = "u_c[" + std::to_string(num) + "]";
        return true;
      case kAddr:
        if (num != 0) return Error("address register out of range");
        *out = "vec4(float(a0))";
        return true;
      default: return Error("register type not readable");
    }
  }

  bool Source(uint32_t k, std::string* out, uint32_t token) {
    std::string reg;
    if (!Register(token, k, &reg)) return false;
    // Each destination component takes two bits, x in the lowest pair. 0x00 therefore repeats x
    // four times, and 0xE4 is the identity and adds no suffix.
    const uint32_t swizzle = (token >> kSwizzleShift) & 0xFF;
    if (swizzle != 0xE4) {
      reg += ".";
      for (int i = 0; i < 4; ++i) reg += "xyzw"[(swizzle >> (2 * i)) & 3];
    }
    // Negation is applied after the swizzle, and it is the only modifier accepted; any other
    // non-zero value fails.
    const uint32_t mod = (token >> kSrcModShift) & 0xF;
    if (mod == 1)
      reg = "(-" + reg + ")";
    else if (mod != 0)
      return Error("source modifier not available in vertex shaders");
    *out = reg;
    return true;
  }

  bool Sources(int count, std::string* s, uint32_t* tokens) {
    for (int i = 0; i < count; ++i) {
      if (!Next(&tokens[i]) || !Source(0, &s[i], tokens[i])) return false;
    }
    return true;
  }

  // Writes expr (a vec4 expression) to the destination under its write mask.
  bool Write(uint32_t dst, const std::string& expr) {
    const uint32_t type = (dst >> kRegTypeShift) & 7, num = dst & kRegNumMask;
    uint32_t mask = (dst >> kWriteMaskShift) & 0xF;
    // Bits 20 to 27 hold the saturate flag and result shift known from pixel shaders, and they
    // must be zero here.
    if ((dst >> 20) & 0xFF) return Error("destination modifiers are not available in vertex shaders");
    std::string name;
    switch (type) {
      case kTemp:
        if (num >= kTemps) return Error("temporary register out of range");
        name = "r[" + std::to_string(num) + "]";
        break;
      // A plain int() would truncate towards zero: -0.5 has to become -1, not 0. The write mask is
      // not consulted.
      case kAddr:
        if (num != 0) return Error("address register out of range");
        // Loading the address register takes the floor of x.
        body_ << "  a0 = int(floor((" << expr << ").x));\n";
        return true;
      // Position is a full vector and goes through the masked assignment below. Fog and point size
      // are single floats, so they take x of the expression and return at once.
      case kRastOut:
        if (num == 0) name = "oPos";
        else if (num == 1) { body_ << "  oFog = (" << expr << ").x;\n"; return true; }
        else if (num == 2) { body_ << "  oPts = (" << expr << ").x;\n"; return true; }
        else return Error("rasteriser output out of range");
        break;
      case kAttrOut:
        if (num > 1) return Error("colour output out of range");
        name = num ? "oD1" : "oD0";
        break;
      case kTexCrdOut:
        if (num >= 8) return Error("texture coordinate output out of range");
        name = "oT[" + std::to_string(num) + "]";
        break;
      default: return Error("register type not writable");
    }
    if (mask == 0) mask = 0xF;
    // With a partial mask the same components are selected on both sides, for instance "r[0].xz =
    // (expr).xz", which leaves y and w untouched.
    if (mask == 0xF) {
      body_ << "  " << name << " = " << expr << ";\n";
    } else {
      std::string m;
      for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) m += "xyzw"[i];
      body_ << "  " << name << "." << m << " = (" << expr << ")." << m << ";\n";
    }
    return true;
  }

  bool Instruction(uint32_t op) {
    uint32_t dst = 0, src[3] = {};
    std::string s[3];
    // Both helpers capture dst by reference, because it is filled in by the first switch below,
    // after they have been created.
    auto binary = [&](const std::string& e) { return Write(dst, e); };
    auto scalar = [&](const std::string& e) { return Write(dst, "vec4(" + e + ")"); };
    // Consumes the operands by group, so the cursor is at the next instruction before any text is
    // built. A new opcode needs an entry here and another in the switch that emits.
    switch (op) {
      case kNop: return true;
      case kMov: case kRcp: case kRsq: case kExp: case kLog: case kLit: case kFrc: case kExpp: case kLogp:
        if (!Next(&dst) || !Sources(1, s, src)) return false;
        break;
      case kAdd: case kSub: case kMul: case kDp3: case kDp4: case kMin: case kMax: case kSlt: case kSge:
      case kDst: case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2:
        if (!Next(&dst) || !Sources(2, s, src)) return false;
        break;
      case kMad: case kLrp:
        if (!Next(&dst) || !Sources(3, s, src)) return false;
        break;
      default: return Error("unknown vertex shader instruction " + std::to_string(op));
    }
    // Scalar operations read the last component of the swizzled source.
    const std::string x = "(" + s[0] + ").w";
    // With the usual replicated swizzle the w component is the chosen one: "(v0.xxxx).w" is v0.x.
    // Without a swizzle it is the register's own w.
    switch (op) {
      case kMov: return binary(s[0]);
      case kAdd: return binary("(" + s[0] + " + " + s[1] + ")");
      case kSub: return binary("(" + s[0] + " - " + s[1] + ")");
      case kMul: return binary("(" + s[0] + " * " + s[1] + ")");
      case kMad: return binary("(" + s[0] + " * " + s[1] + " + " + s[2] + ")");
      // mix expects its weight last, hence the reversed operands: s0 = 0.25 gives a quarter of s1
      // and three quarters of s2.
      case kLrp: return binary("mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")");
      case kMin: return binary("min(" + s[0] + ", " + s[1] + ")");
      case kMax: return binary("max(" + s[0] + ", " + s[1] + ")");
      // Converting the boolean vector gives 1.0 where the comparison holds and 0.0 elsewhere,
      // separately for each component.
      case kSlt: return binary("vec4(lessThan(" + s[0] + ", " + s[1] + "))");
      case kSge: return binary("vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))");
      case kDp3: return scalar("dot((" + s[0] + ").xyz, (" + s[1] + ").xyz)");
      case kDp4: return scalar("dot(" + s[0] + ", " + s[1] + ")");
      case kRcp: return scalar("Rcp(" + x + ")");
      case kRsq: return scalar("Rsq(" + x + ")");
      case kExp: return scalar("exp2(" + x + ")");
      case kLog: return scalar("Log2(" + x + ")");
      case kFrc: return binary("fract(" + s[0] + ")");
      case kLit: return binary("Lit(" + s[0] + ")");
      case kDst: return binary("vec4(1.0, (" + s[0] + ").y * (" + s[1] + ").y, (" + s[0] + ").z, (" + s[1] + ").w)");
      case kExpp: return binary("Expp(" + x + ")");
      case kLogp: return binary("Logp(" + x + ")");
      case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2: {
        // The second digit of the name is the number of rows and the first is how many components
        // each dot product uses: m4x3 makes three four-component products.
        const int rows = op == kM4x4 || op == kM3x4 ? 4 : op == kM3x2 ? 2 : 3;
        const bool four = op == kM4x4 || op == kM4x3;
        std::string e = "vec4(";
        for (int r = 0; r < 4; ++r) {
          if (r) e += ", ";
          // vec4 needs four arguments, so missing rows are filled with zero. The reduced write
          // mask below is there to keep this filler out of the destination.
          if (r >= rows) {
            e += "0.0";
            continue;
          }
          std::string row;
          // Translates the second operand again with a row offset, so a matrix at c4 reads c4, c5,
          // c6 and so on. The swizzle and sign of the token apply to every row.
          if (!Source(uint32_t(r), &row, src[1])) return false;
          e += four ? "dot(" + s[0] + ", " + row + ")" : "dot((" + s[0] + ").xyz, (" + row + ").xyz)";
        }
        e += ")";
        // Only the rows the matrix has are written.
        uint32_t allowed = (1u << rows) - 1;
        uint32_t mask = (dst >> kWriteMaskShift) & 0xF;
        // The empty mask has to be widened before it is combined. For m4x3, 0xF & 0x7 leaves xyz;
        // combining 0 would stay 0, which Write takes as all four components, and w would be
        // overwritten with the filler.
        if (mask == 0) mask = 0xF;
        return Write((dst & ~(0xFu << kWriteMaskShift)) | ((mask & allowed) << kWriteMaskShift), e);
      }
      default: return Error("unknown vertex shader instruction");
    }
  }

  const uint32_t* t_;
  size_t max_;
  std::string* error_;
  size_t pos_ = 0;
  // One bit for each input register that the translated code reads.
  uint32_t inputs_ = 0;
  std::ostringstream body_;
};

}  // namespace

// Size in bytes of one element as stored in the vertex stream. Zero means an unknown type, which
// ParseDeclaration rejects.
uint32_t DeclTypeSize(uint32_t type) {
  switch (type) {
    case kDeclFloat1: return 4;
    case kDeclFloat2: return 8;
    case kDeclFloat3: return 12;
    case kDeclFloat4: return 16;
    case kDeclColor: return 4;
    case kDeclUByte4: return 4;
    case kDeclShort2: return 4;
    case kDeclShort4: return 8;
    default: return 0;
  }
}

// Succeeds only on reaching the end token. The output is reset first and filled along the way, so
// after a failure it may hold a partial declaration that should not be used.
bool ParseDeclaration(const uint32_t* tokens, size_t maxTokens, VertexDeclaration* out, std::string* error) {
  *out = VertexDeclaration{};
  if (!tokens) {
    if (error) *error = "no declaration";
    return false;
  }
  uint32_t stream = 0;
  bool haveStream = false;
  for (size_t i = 0; i < maxTokens; ++i) {
    const uint32_t token = tokens[i];
    if (token == kDeclEnd) return true;
    const uint32_t kind = token >> 29;
    switch (kind) {
      case 0: break;  // nop
      case 1:         // stream selector
        // Selecting a stream does not reset its running size, so returning to an earlier stream
        // continues where its last element ended.
        stream = token & 0xF;
        haveStream = true;
        break;
      case 2: {  // stream data: a register or a skip
        if (!haveStream) {
          Fail(error, "stream data before any stream", i);
          return false;
        }
        if (token & 0x10000000u) {
          // A skip adds a gap counted in 32-bit words: a count of 2 moves the following element 8
          // bytes further without creating one.
          out->strideOf[stream] += 4 * ((token >> 16) & 0xF);
          break;
        }
        DeclElement e;
        e.stream = stream;
        e.type = (token >> 16) & 0xF;
        e.reg = token & 0x1F;
        // The stride so far is also the next element's offset. A float3 followed by a colour gets
        // offsets 0 and 12 and leaves a stride of 16.
        e.offset = out->strideOf[stream];
        const uint32_t size = DeclTypeSize(e.type);
        if (!size || e.reg >= 16) {
          Fail(error, "bad stream element", i);
          return false;
        }
        out->strideOf[stream] += size;
        out->elements.push_back(e);
        break;
      }
      case 4: {  // constants: count vectors from an address, data follows
        const uint32_t count = (token >> 25) & 0xF, address = token & 0x7F;
        // The block's last word is at i + 4 * count, and that index must lie inside the buffer.
        // The address limit allows two vectors at 94 but not three.
        if (i + 4 * size_t(count) >= maxTokens || address + count > 96) {
          Fail(error, "bad constant block", i);
          return false;
        }
        for (uint32_t c = 0; c < count; ++c) {
          float f[4];
          // The data words are raw float bits, so they are copied bytewise instead of being
          // converted as integers.
          std::memcpy(f, &tokens[i + 1 + 4 * c], sizeof f);
          out->constants.emplace_back(address + c, Vector4{f[0], f[1], f[2], f[3]});
        }
        // Skips the data so that it is not parsed as tokens; the loop's own increment then passes
        // the header. At i = 5 with two vectors, parsing resumes at 14.
        i += 4 * size_t(count);
        break;
      }
      case 3:  // tessellator tokens: not supported
      default:
        Fail(error, "unsupported declaration token", i);
        return false;
    }
  }
  Fail(error, "missing end token", maxTokens);
  return false;
}

const char* VertexShaderHelpers() {
  return R"(
uniform vec4 u_c[96];
vec4 C(int i) { return i >= 0 && i < 96 ? u_c[i] : vec4(0.0); }
float Rcp(float x) { return x == 1.0 ? 1.0 : 1.0 / x; }
float Rsq(float x) { float a = abs(x); return a == 1.0 ? 1.0 : inversesqrt(a); }
float Log2(float x) { float a = abs(x); return a == 0.0 ? -3.402823466e38 : log2(a); }
vec4 Lit(vec4 s) {
  vec4 d = vec4(1.0, 0.0, 0.0, 1.0);
  if (s.x > 0.0) {
    d.y = s.x;
    if (s.y > 0.0) d.z = pow(s.y, clamp(s.w, -127.9961, 127.9961));
  }
  return d;
}
vec4 Expp(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }
vec4 Logp(float x) {
  float a = abs(x);
  if (a == 0.0) return vec4(-3.402823466e38, -3.402823466e38, -3.402823466e38, 1.0);
  int bits = floatBitsToInt(a);
  return vec4(float(((bits >> 23) & 255) - 127), intBitsToFloat((bits & 0x7FFFFF) | 0x3F800000), log2(a), 1.0);
}
)";
}

// Builds a new translator for each call, so no text or input bits carry over from one shader to
// the next.
bool TranslateVertexShader(const uint32_t* tokens, size_t maxTokens, TranslatedVertexShader* out, std::string* error) {
  Translator t(tokens, maxTokens, error);
  return t.Run(out);
}

}  // namespace gfx::gl
