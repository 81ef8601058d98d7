/*
 * Turns a ps.1.0 to ps.1.4 token stream into GLSL statements, as text, in a single forward pass.
 * Run walks the tokens and hands each opcode to Instruction, which pulls its operands through Next
 * and Source and emits through Write for arithmetic or SetT for texture addressing. Finished
 * statements collect in body_, register assignments that must wait for a co-issued partner sit in
 * pending_, and def constants go to defs_. The text uses names it does not declare, such as r, t,
 * tc, c, pad, u_bump, depthOut and the Sample functions, so the surrounding shader has to supply
 * them. The caller's result is filled in only after the whole stream has been accepted.
 */
#include "platform/gfx/gl/shader_ps.h"

#include <cstring>
#include <sstream>

namespace gfx::gl {

namespace {

constexpr uint32_t kRegNumMask = 0x00000FFF;
// Values of the three bits starting at bit 28 of a parameter token. kTexture covers two things:
// texture coordinates in ps.1.4 and the t registers before that, see Register.
enum RegType : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kTexture = 3 };

// Matched against the low 16 bits of an instruction token. The higher bits carry other data, such
// as the co-issue flag or a comment's length.
enum Opcode : uint32_t {
  kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kDp3 = 8, kDp4 = 9, kLrp = 18,
  kTexCoord = 64, kTexKill = 65, kTex = 66, kTexBem = 67, kTexBemL = 68, kTexReg2Ar = 69, kTexReg2Gb = 70,
  kTexM3x2Pad = 71, kTexM3x2Tex = 72, kTexM3x3Pad = 73, kTexM3x3Tex = 74, kTexM3x3Diff = 75, kTexM3x3Spec = 76,
  kTexM3x3VSpec = 77, kCnd = 80, kDef = 81, kTexReg2Rgb = 82, kTexDp3Tex = 83, kTexM3x2Depth = 84, kTexDp3 = 85,
  kTexM3x3 = 86, kTexDepth = 87, kCmp = 88, kBem = 89, kPhase = 0xFFFD, kComment = 0xFFFE,
};

// Good for one shader only: Run resets the read position, but the text buffers, the sampler mask
// and the counters keep growing. The token array and the error string are borrowed and must
// outlive the call to Run.
class Translator {
 public:
  Translator(const uint32_t* t, size_t max, std::string* error) : t_(t), max_(max), error_(error) {}

  bool Run(TranslatedPixelShader* out) {
    if (!t_ || max_ < 2) return Error("shader too short");
    // The upper 24 bits identify a version 1 pixel shader and the low byte is the minor version,
    // so 0xFFFF0103 is accepted with minor_ = 3. Many later checks branch on that number.
    if ((t_[0] & 0xFFFFFF00u) != 0xFFFF0100u || (t_[0] & 0xFF) > 4) return Error("not a ps.1.0 to ps.1.4 shader");
    minor_ = t_[0] & 0xFF;
    pos_ = 1;
    while (true) {
      if (pos_ >= max_) return Error("missing end token");
      const uint32_t token = t_[pos_];
      // The end marker is compared as a whole word, while instructions are recognised by their low
      // 16 bits alone.
      if (token == 0x0000FFFF) {
        ++pos_;
        break;
      }
      const uint32_t op = token & 0xFFFF;
      if (op == kComment) {
        // Bits 16 to 30 hold the number of words in the comment. With 0x0003FFFE at position 10
        // the cursor moves to 14. A length running past the buffer is caught by the bounds check
        // at the top of the loop.
        pos_ += 1 + ((token >> 16) & 0x7FFF);
        continue;
      }
      ++pos_;
      const bool coissue = (token & 0x40000000u) != 0;
      // An instruction without the co-issue bit starts a new group, so the previous group's
      // results must become visible before its operands are read. A co-issued one skips this and
      // still sees the old register values.
      if (!coissue) Flush();
      if (!Instruction(op)) return false;
    }
    // The last group has no successor to release its writes; without this call the final colour
    // assignment would be lost.
    Flush();
    out->version = minor_;
    out->body = body_.str();
    out->constants = defs_.str();
    out->samplers = samplers_;
    out->tokens = pos_;
    out->writesDepth = writesDepth_;
    return true;
  }

 private:
  // Returns false so that callers can fail in one statement. The reported position is the read
  // cursor, which has already moved past a parameter that Next rejected.
  bool Error(const std::string& m) {
    if (error_) *error_ = m + " at token " + std::to_string(pos_);
    return false;
  }
  // Every parameter token must have its top bit set. This catches a stream that has lost step,
  // where an instruction word would otherwise be taken for an operand.
  bool Next(uint32_t* token) {
    if (pos_ >= max_) return Error("truncated instruction");
    *token = t_[pos_++];
    if (!(*token & 0x80000000u)) return Error("parameter token without its marker bit");
    return true;
  }
  uint32_t Temps() const { return minor_ == 4 ? 6 : 2; }
  uint32_t Textures() const { return minor_ == 4 ? 6 : 4; }
  // Writes pending from the previous instruction (co-issued instructions read first).
  void Flush() {
    body_ << pending_;
    pending_.clear();
  }

  // Gives the GLSL name of a readable register after checking its number against the version's
  // limits. textureInstruction matters only for ps.1.4, where coordinates may be named by texld
  // and texcrd but not by arithmetic.
  bool Register(uint32_t token, std::string* out, bool textureInstruction) {
    const uint32_t type = (token >> 28) & 7, num = token & kRegNumMask;
    switch (type) {
      case kTemp:
        if (num >= Temps()) return Error("temporary register out of range");
        *out = "r[" + std::to_string(num) + "]";
        return true;
      case kInput:
        if (num > 1) return Error("colour register out of range");
        *out = num ? "v_specularIn" : "v_diffuseIn";
        return true;
      case kConst:
        if (num >= 8) return Error("constant register out of range");
        *out = "c[" + std::to_string(num) + "]";
        return true;
      case kTexture:
        if (num >= Textures()) return Error("texture register out of range");
        // ps.1.4 reads texture coordinates; earlier versions read the texture registers.
        if (minor_ == 4) {
          if (!textureInstruction) return Error("texture coordinates are read by texld and texcrd only");
          *out = "tc[" + std::to_string(num) + "]";
        } else {
          *out = "t[" + std::to_string(num) + "]";
        }
        return true;
      default: return Error("register type not readable in pixel shaders");
    }
  }

  bool Source(uint32_t token, std::string* out, bool textureInstruction = false) {
    std::string r;
    if (!Register(token, &r, textureInstruction)) return false;
    // Two bits per component, lowest pair first. 0xE4 selects x, y, z, w in order and needs no
    // suffix, while 0x1B gives ".wzyx".
    const uint32_t swizzle = (token >> 16) & 0xFF;
    if (swizzle != 0xE4) {
      r += ".";
      for (int i = 0; i < 4; ++i) r += "xyzw"[(swizzle >> (2 * i)) & 3];
    }
    // The modifier wraps the swizzled register in parentheses, so the result can be placed inside
    // a larger expression without changing precedence. Dz and Dw are emitted as calls to GLSL
    // functions.
    switch ((token >> 24) & 0xF) {
      case 0: break;
      case 1: r = "(-" + r + ")"; break;
      case 2: r = "(" + r + " - 0.5)"; break;
      case 3: r = "(0.5 - " + r + ")"; break;
      case 4: r = "(2.0 * " + r + " - 1.0)"; break;
      case 5: r = "(1.0 - 2.0 * " + r + ")"; break;
      case 6: r = "(1.0 - " + r + ")"; break;
      case 7:
        if (minor_ != 4) return Error("_x2 source modifier needs ps.1.4");
        r = "(2.0 * " + r + ")";
        break;
      case 8:
        if (minor_ != 4) return Error("_x2 source modifier needs ps.1.4");
        r = "(-2.0 * " + r + ")";
        break;
      case 9: r = "Dz(" + r + ")"; break;
      case 10: r = "Dw(" + r + ")"; break;
      default: return Error("unknown source modifier");
    }
    *out = r;
    return true;
  }

  // Destination with its write mask, shift and saturate: the write is queued so that a
  // co-issued instruction still reads the old value.
  bool Write(uint32_t dst, const std::string& expr) {
    // For a co-issued pair writing r0.xyz and then r1.w from r0, the body receives w0 and w1, both
    // computed from the old registers. The two assignments wait in pending_ until the next Flush.
    const uint32_t type = (dst >> 28) & 7, num = dst & kRegNumMask;
    std::string name;
    if (type == kTemp) {
      if (num >= Temps()) return Error("temporary register out of range");
      name = "r[" + std::to_string(num) + "]";
    } else if (type == kTexture && minor_ < 4) {
      if (num >= Textures()) return Error("texture register out of range");
      name = "t[" + std::to_string(num) + "]";
    } else {
      return Error("register type not writable in pixel shaders");
    }
    std::string e = expr;
    // The shift is a four-bit signed power of two: 1 to 3 multiply by 2, 4 and 8, while 15, 14 and
    // 13 stand for -1, -2 and -3 and give 0.5, 0.25 and 0.125.
    switch ((dst >> 24) & 0xF) {
      case 0: break;
      case 1: e = "(" + e + " * 2.0)"; break;
      case 2: e = "(" + e + " * 4.0)"; break;
      case 3: e = "(" + e + " * 8.0)"; break;
      case 15: e = "(" + e + " * 0.5)"; break;
      case 14: e = "(" + e + " * 0.25)"; break;
      case 13: e = "(" + e + " * 0.125)"; break;
      default: return Error("unknown result shift");
    }
    // Saturation has to follow the shift: 0.4 scaled by 4 is 1.6 and ends as 1.0, whereas clamping
    // first would leave 1.6.
    if (dst & (1u << 20)) e = "clamp(" + e + ", 0.0, 1.0)";
    // Register range of the version's hardware.
    e = "clamp(" + e + ", -8.0, 8.0)";
    uint32_t mask = (dst >> 16) & 0xF;
    // A destination with no mask bits set is treated as writing all four components.
    if (!mask) mask = 0xF;
    // The counter is never reset, so each temporary has its own name and the GLSL does not declare
    // one twice.
    const std::string tmp = "w" + std::to_string(temp_++);
    body_ << "  vec4 " << tmp << " = " << e << ";\n";
    if (mask == 0xF) {
      pending_ += "  " + name + " = " + tmp + ";\n";
    } else {
      std::string m;
      for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) m += "xyzw"[i];
      pending_ += "  " + name + "." + m + " = " + tmp + "." + m + ";\n";
    }
    return true;
  }

  // Texture register number of a 1.0-1.3 texture instruction's destination.
  bool TexDst(uint32_t* stage) {
    // The destination number also names the stage whose coordinates are used. The range check here
    // lets callers index tc and sampler bits by it without checking again.
    uint32_t dst = 0;
    if (!Next(&dst)) return false;
    if (((dst >> 28) & 7) != kTexture || (dst & kRegNumMask) >= Textures())
      return Error("texture instruction needs a texture register destination");
    *stage = dst & kRegNumMask;
    dstToken_ = dst;
    return true;
  }
  bool TexSrc(uint32_t* reg) {
    uint32_t src = 0;
    if (!Next(&src)) return false;
    if (((src >> 28) & 7) != kTexture || (src & kRegNumMask) >= Textures())
      return Error("texture instruction needs a texture register source");
    *reg = src & kRegNumMask;
    return true;
  }
  std::string Sample(uint32_t stage, const std::string& coords) {
    // Records the stage as a bit, so sampling stages 0 and 2 leaves 5. Callers check the stage
    // number before coming here.
    samplers_ |= 1u << stage;
    return "Sample" + std::to_string(stage) + "(" + coords + ")";
  }
  std::string T(uint32_t n) { return "t[" + std::to_string(n) + "]"; }
  std::string Tc(uint32_t n) { return "tc[" + std::to_string(n) + "]"; }
  bool SetT(uint32_t n, const std::string& e) {
    // Results of texture addressing go straight into the body instead of the queue, so queued
    // writes must be emitted first to keep program order.
    Flush();
    body_ << "  t[" << n << "] = " << e << ";\n";
    return true;
  }

  bool Instruction(uint32_t op) {
    const bool legacy = minor_ < 4;
    uint32_t m = 0, n = 0, dst = 0, srcTokens[3] = {};
    std::string s[3];
    // Reads and translates the operands in stream order and stops at the first bad one. The
    // destination token comes before them and must already have been consumed.
    auto sources = [&](int count) {
      for (int i = 0; i < count; ++i)
        if (!Next(&srcTokens[i]) || !Source(srcTokens[i], &s[i])) return false;
      return true;
    };
    switch (op) {
      case kNop: return true;
      case kPhase:
        if (legacy) return Error("phase needs ps.1.4");
        return true;
      case kDef: {
        if (!Next(&dst)) return false;
        if (((dst >> 28) & 7) != kConst || (dst & kRegNumMask) >= 8) return Error("def needs a constant register");
        // The four words are raw floats and bypass Next: 1.0 is 0x3F800000, which lacks the marker
        // bit that Next insists on.
        if (pos_ + 4 > max_) return Error("truncated def");
        float v[4];
        std::memcpy(v, &t_[pos_], sizeof v);
        pos_ += 4;
        char text[160];
        // Nine significant digits are enough to reproduce a 32-bit float exactly. The clamp is
        // part of the generated text, so a defined value of 2.5 becomes 1.0 in the shader.
        std::snprintf(text, sizeof text, "  c[%u] = clamp(vec4(%.9g, %.9g, %.9g, %.9g), -1.0, 1.0);\n",
                      dst & kRegNumMask, double(v[0]), double(v[1]), double(v[2]), double(v[3]));
        defs_ << text;
        return true;
      }
      case kMov: case kAdd: case kSub: case kMul: case kMad: case kLrp: case kDp3: case kDp4: case kCnd: case kCmp:
      case kBem: {
        // The operand count must match the instruction, because the next opcode is read from
        // wherever the cursor stops.
        const int count = op == kMov ? 1 : (op == kMad || op == kLrp || op == kCnd || op == kCmp) ? 3 : 2;
        if ((op == kDp4 || op == kCmp) && minor_ < 2) return Error("instruction needs ps.1.2");
        if (op == kBem && legacy) return Error("bem needs ps.1.4");
        if (!Next(&dst) || !sources(count)) return false;
        switch (op) {
          case kMov: return Write(dst, s[0]);
          case kAdd: return Write(dst, "(" + s[0] + " + " + s[1] + ")");
          case kSub: return Write(dst, "(" + s[0] + " - " + s[1] + ")");
          case kMul: return Write(dst, "(" + s[0] + " * " + s[1] + ")");
          case kMad: return Write(dst, "(" + s[0] + " * " + s[1] + " + " + s[2] + ")");
          // mix takes its weight last, so the operands are reversed: the result is s0 * s1 + (1 -
          // s0) * s2.
          case kLrp: return Write(dst, "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")");
          case kDp3: return Write(dst, "vec4(dot((" + s[0] + ").xyz, (" + s[1] + ").xyz))");
          case kDp4: return Write(dst, "vec4(dot(" + s[0] + ", " + s[1] + "))");
          // The comparison becomes a per-component weight of 1.0 or 0.0. A component of 0.6 in s0
          // picks s1, while exactly 0.5 picks s2.
          case kCnd: return Write(dst, "mix(" + s[2] + ", " + s[1] + ", vec4(greaterThan(" + s[0] + ", vec4(0.5))))");
          case kCmp:
            return Write(dst, "mix(" + s[2] + ", " + s[1] + ", vec4(greaterThanEqual(" + s[0] + ", vec4(0.0))))");
          default: {  // bem: the destination stage's bump matrix turns src1's offsets
            const std::string k = std::to_string(dst & kRegNumMask);
            return Write(dst, "vec4((" + s[0] + ").xy + vec2(dot((" + s[1] + ").xy, u_bump[" + k + "].xz), dot((" + s[1] +
                                  ").xy, u_bump[" + k + "].yw)), 0.0, 0.0)");
          }
        }
      }
      case kTexCoord:
        // The older form has only a destination and clamps the coordinates to 0..1 with w set to
        // 1. The ps.1.4 form has a source operand and goes through Write, so mask and modifiers
        // apply.
        if (legacy) {
          if (!TexDst(&m)) return false;
          return SetT(m, "vec4(clamp(" + Tc(m) + ".xyz, 0.0, 1.0), 1.0)");
        }
        // texcrd rN, tM: the coordinates themselves.
        if (!Next(&dst) || !Next(&srcTokens[0]) || !Source(srcTokens[0], &s[0], true)) return false;
        return Write(dst, "vec4((" + s[0] + ").xyz, 1.0)");
      case kTex:
        if (legacy) {
          if (!TexDst(&m)) return false;
          return SetT(m, Sample(m, Tc(m) + ".xyz"));
        }
        // texld rN, src: stage N sampled at the source's coordinates.
        if (!Next(&dst) || !Next(&srcTokens[0]) || !Source(srcTokens[0], &s[0], true)) return false;
        // The register number doubles as the sampler stage, so it is checked before Sample records
        // it.
        if (((dst >> 28) & 7) != kTemp || (dst & kRegNumMask) >= Temps())
          return Error("texld needs a temporary register destination");
        return Write(dst, Sample(dst & kRegNumMask, "(" + s[0] + ").xyz"));
      case kTexKill:
        if (!Next(&dst)) return false;
        // The discard test is written directly to the body, so any queued register write has to
        // land before it.
        Flush();
        // Before ps.1.4 the test reads the stage's coordinates, not the contents of the t
        // register. In ps.1.4 a temporary register may be tested instead.
        if (legacy || ((dst >> 28) & 7) == kTexture) {
          if (((dst >> 28) & 7) != kTexture || (dst & kRegNumMask) >= Textures()) return Error("bad texkill register");
          body_ << "  if (any(lessThan(" << Tc(dst & kRegNumMask) << ".xyz, vec3(0.0)))) discard;\n";
        } else {
          if ((dst & kRegNumMask) >= Temps()) return Error("bad texkill register");
          body_ << "  if (any(lessThan(r[" << (dst & kRegNumMask) << "].xyz, vec3(0.0)))) discard;\n";
        }
        return true;
      case kTexDepth:
        if (legacy) return Error("texdepth needs ps.1.4");
        if (!Next(&dst)) return false;
        if (((dst >> 28) & 7) != kTemp || (dst & kRegNumMask) != 5) return Error("texdepth writes r5");
        Flush();
        writesDepth_ = true;
        // A zero divisor gives the far value 1.0. Otherwise x = 1 and y = 4 give a depth of 0.25.
        body_ << "  depthOut = clamp(r[5].y == 0.0 ? 1.0 : r[5].x / r[5].y, 0.0, 1.0);\n";
        return true;
      default: break;
    }
    // Everything below belongs to the older versions, so a ps.1.4 shader using one of these
    // opcodes, or an unknown one, stops here.
    if (!legacy) return Error("instruction not available in ps.1.4: " + std::to_string(op));
    // Texture addressing of ps.1.0 to 1.3: destination tM, source tN.
    switch (op) {
      case kTexBem:
      case kTexBemL: {
        if (!TexDst(&m) || !TexSrc(&n)) return false;
        // The offsets come from t[n], which must already hold a result. With a matrix of (0.5, 0,
        // 0, 0.25) and t[n].xy = (0.2, 0.4), the coordinates move by (0.1, 0.1).
        if (n >= m) return Error("texbem reads an earlier stage");
        const std::string k = std::to_string(m);
        const std::string uv = Tc(m) + ".xy + vec2(dot(" + T(n) + ".xy, u_bump[" + k + "].xz), dot(" + T(n) +
                               ".xy, u_bump[" + k + "].yw))";
        std::string e = Sample(m, "vec3(" + uv + ", 0.0)");
        // The luminance form also scales the sampled colour by t[n].z times a scale plus an
        // offset, clamped to 0..1. The last factor is 1.0, which leaves alpha unchanged.
        if (op == kTexBemL)
          e = "(" + e + " * vec4(vec3(clamp(" + T(n) + ".z * u_bumpLuminance[" + k + "].x + u_bumpLuminance[" + k +
              "].y, 0.0, 1.0)), 1.0))";
        return SetT(m, e);
      }
      case kTexReg2Ar:
      case kTexReg2Gb:
      case kTexReg2Rgb: {
        if (op == kTexReg2Rgb && minor_ < 2) return Error("texreg2rgb needs ps.1.2");
        if (!TexDst(&m) || !TexSrc(&n)) return false;
        // The source register's components serve as coordinates: alpha and red, green and blue, or
        // all of red, green and blue.
        const std::string c = op == kTexReg2Ar ? "vec3(" + T(n) + ".w, " + T(n) + ".x, 0.0)"
                              : op == kTexReg2Gb ? "vec3(" + T(n) + ".y, " + T(n) + ".z, 0.0)"
                                                 : T(n) + ".xyz";
        return SetT(m, Sample(m, c));
      }
      case kTexM3x2Pad:
      case kTexM3x3Pad: {
        if (!TexDst(&m) || !TexSrc(&n)) return false;
        // Each pad instruction computes one matrix row and samples nothing. The first goes to
        // pad[0] and a second to pad[1], to be picked up by the instruction that finishes the
        // matrix.
        Flush();
        body_ << "  pad[" << padCount_++ % 2 << "] = dot(" << Tc(m) << ".xyz, " << T(n) << ".xyz);\n";
        return true;
      }
      case kTexM3x2Tex:
      case kTexM3x2Depth:
      case kTexDp3Tex:
      case kTexDp3: {
        if (op == kTexM3x2Depth && minor_ < 3) return Error("texm3x2depth needs ps.1.3");
        if ((op == kTexDp3Tex || op == kTexDp3) && minor_ < 2) return Error("instruction needs ps.1.2");
        if (!TexDst(&m) || !TexSrc(&n)) return false;
        const std::string d = "dot(" + Tc(m) + ".xyz, " + T(n) + ".xyz)";
        // Finishing a matrix restarts the pad numbering, so the next sequence begins at pad[0]
        // again.
        padCount_ = 0;
        if (op == kTexM3x2Tex) return SetT(m, Sample(m, "vec3(pad[0], " + d + ", 0.0)"));
        if (op == kTexDp3Tex) return SetT(m, Sample(m, "vec3(" + d + ", 0.0, 0.0)"));
        if (op == kTexDp3) return SetT(m, "vec4(" + d + ")");
        Flush();
        writesDepth_ = true;
        // The inner braces confine z to this statement, which allows the name to be reused.
        body_ << "  { float z = " << d << "; depthOut = clamp(z == 0.0 ? 1.0 : pad[0] / z, 0.0, 1.0); }\n";
        return true;
      }
      case kTexM3x3Tex:
      case kTexM3x3Spec:
      case kTexM3x3VSpec:
      case kTexM3x3Diff:
      case kTexM3x3: {
        if (op == kTexM3x3 && minor_ < 2) return Error("texm3x3 needs ps.1.2");
        if (!TexDst(&m) || !TexSrc(&n)) return false;
        // The rows come from stages m-2, m-1 and m. The check also keeps the unsigned m - 2 below
        // from wrapping.
        if (m < 2) return Error("texm3x3 needs the two pad stages before it");
        // The specular forms reflect this vector about the normal. Dividing by the normal's
        // squared length makes normalisation unnecessary: normal (0, 0, 2) and eye (1, 0, 1) give
        // (-1, 0, 1).
        std::string eye;
        if (op == kTexM3x3Spec) {
          uint32_t e;
          // The constant is a third parameter, so it can be read only after the destination and
          // source have been consumed.
          if (!Next(&e)) return false;
          if (((e >> 28) & 7) != kConst || (e & kRegNumMask) >= 8) return Error("texm3x3spec needs a constant eye");
          eye = "c[" + std::to_string(e & kRegNumMask) + "].xyz";
        } else if (op == kTexM3x3VSpec) {
          // Here the eye vector is spread over the w components of the three stages' coordinates.
          eye = "vec3(" + Tc(m - 2) + ".w, " + Tc(m - 1) + ".w, " + Tc(m) + ".w)";
        }
        padCount_ = 0;
        Flush();
        body_ << "  vec3 normal" << m << " = vec3(pad[0], pad[1], dot(" << Tc(m) << ".xyz, " << T(n) << ".xyz));\n";
        const std::string nv = "normal" + std::to_string(m);
        if (op == kTexM3x3) return SetT(m, "vec4(" + nv + ", 1.0)");
        if (op == kTexM3x3Tex || op == kTexM3x3Diff) return SetT(m, Sample(m, nv));
        // Reflection of the eye vector about the normal.
        return SetT(m, Sample(m, "2.0 * " + nv + " * dot(" + nv + ", " + eye + ") / dot(" + nv + ", " + nv + ") - " +
                                     eye));
      }
      default: return Error("unknown pixel shader instruction " + std::to_string(op));
    }
  }

  const uint32_t* t_;
  size_t max_;
  std::string* error_;
  // Index of the next unread word, kept after the version token during translation. On success it
  // becomes the number of words consumed.
  size_t pos_ = 0;
  uint32_t minor_ = 0;
  uint32_t samplers_ = 0;
  uint32_t temp_ = 0;
  // Pads seen since the last completed matrix; its parity chooses the pad slot.
  uint32_t padCount_ = 0;
  uint32_t dstToken_ = 0;
  bool writesDepth_ = false;
  std::ostringstream body_, defs_;
  // Assignments of the current co-issue group that have been computed but not yet made visible.
  std::string pending_;
};

}  // namespace

bool TranslatePixelShader(const uint32_t* tokens, size_t maxTokens, TranslatedPixelShader* out, std::string* error) {
  Translator t(tokens, maxTokens, error);
  return t.Run(out);
}

}  // namespace gfx::gl
