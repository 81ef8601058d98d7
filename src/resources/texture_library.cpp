#include "resources/texture_library.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/progress.h"
#include "platform/d3dx/texture.h"
#include "display/display_setup.h"
#include "resources/decode_ahead.h"
#include "resources/target.h"

namespace {

TextureLibrary* g_textureLibrary = nullptr;

// Decoded pixels and made levels waiting for their textures at the most (one file of any
// size may). The sample demo's textures stretch is the same with 16, 32 or 64 MiB on two
// cores: the workers keep ahead with a few files, and the least keeps the peak memory down.
constexpr size_t kDecodeAheadBytes = size_t{16} << 20;

int32_t GetInt(const KeyValueRecord& record, const std::string& key) {
  int32_t value = 0;
  record.GetBytes(key, &value, sizeof value);
  return value;
}

void SetInt(KeyValueRecord& record, const std::string& key, int32_t value) {
  record.SetBytes(key, &value, sizeof value);
}

// The cast matters: std::tolower is undefined for negative char values, which letters outside
// ASCII can have.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string TEXTUREPARAMS::Pack() const {
  KeyValueRecord record;
  record.Set("Type", "Texture");
  record.Set("filename", filename);
  SetInt(record, "mipmaps", mipmaps);
  SetInt(record, "color_key", color_key);
  SetInt(record, "testing_threshold", testing_threshold);
  SetInt(record, "texture_format", texture_format);
  SetInt(record, "compression", compression);
  return record.Serialize();
}

void TEXTUREPARAMS::Unpack(const std::string& text) {
  *this = TEXTUREPARAMS{};
  const KeyValueRecord record(text);
  if (record.Get("Type") != "Texture") return;
  filename = record.Get("filename");
  mipmaps = GetInt(record, "mipmaps");
  color_key = GetInt(record, "color_key");
  testing_threshold = GetInt(record, "testing_threshold");
  texture_format = GetInt(record, "texture_format");
  compression = GetInt(record, "compression");
}

TextureLibrary* TextureLibrary::Instance() { return g_textureLibrary; }

// Later calls return the existing library and ignore their arguments. If the constructor throws,
// the pointer stays null and the next call tries again.
TextureLibrary* TextureLibrary::CreateInstance(DataFiles& files, ProgressSink* progress) {
  if (!g_textureLibrary) g_textureLibrary = new TextureLibrary(files, progress);
  return g_textureLibrary;
}

namespace {

// What loading the listed textures takes: the entries, the decoded file each uses, and the
// workers preparing those files.
struct LoadPlan {
  int n = 0;  // the list's size: the progress steps
  std::vector<TEXTUREPARAMS> params;
  std::vector<int> job;         // the decoded file an entry uses; -1: missing
  std::vector<size_t> use;      // which of its file's uses the entry is
  std::vector<size_t> lastUse;  // the last entry of each decoded file
  std::unique_ptr<DecodeAhead> decoder;
  std::exception_ptr error;     // what stopped a plan made ahead, raised at the library's creation
};

// The entries of a texture list; false when the bytes are no texture list.
bool ReadList(const std::vector<uint8_t>& listBytes, LoadPlan& plan) {
  const KeyValueRecord list(listBytes);
  if (list.Get("Type") != "TextureList") return false;
  plan.n = int(list.size());
  for (int i = 0;; ++i) {
    const std::string& value = list.GetAt(i);
    if (value.empty()) break;
    plan.params.emplace_back().Unpack(value);
  }
  return true;
}

// Every listed file is taken from the table first, and decoded and its levels made on
// worker threads ahead of its turn; the textures are still made by the library, in list
// order, and a missing file stops the loading at its own entry. A file listed more than
// once is decoded once: each of its entries makes its own texture from it, with its own
// options.
void StartPlan(DataFiles& files, LoadPlan& plan) {
  const std::vector<TEXTUREPARAMS>& params = plan.params;
  plan.job.assign(params.size(), -1);
  plan.use.assign(params.size(), 0);
  std::vector<DecodeAhead::File> jobs;
  std::map<std::string, int> jobOf;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string key = Lower(params[i].filename);
    if (const auto found = jobOf.find(key); found != jobOf.end()) {
      plan.job[i] = found->second;
      plan.lastUse[size_t(found->second)] = i;
    } else if (std::vector<uint8_t> file; files.Take(params[i].filename, file)) {
      plan.job[i] = jobOf[key] = int(jobs.size());
      jobs.push_back({std::move(file), {}});
      plan.lastUse.push_back(i);
    }
    if (plan.job[i] >= 0) {
      std::vector<d3dx::TextureOptions>& uses = jobs[size_t(plan.job[i])].uses;
      plan.use[i] = uses.size();
      uses.push_back(TextureLibrary::Options(params[i]));
    }
  }
  const unsigned threads = DecodeAhead::ThreadsFor(jobs.size());
  plan.decoder = std::make_unique<DecodeAhead>(
      std::move(jobs), gDevice ? d3dx::TextureCaps::Read(gDevice, 0) : d3dx::TextureCaps{}, threads, kDecodeAheadBytes);
}

std::unique_ptr<LoadPlan>& PlanMadeAhead() {
  static std::unique_ptr<LoadPlan> plan;
  return plan;
}

}  // namespace

void TextureLibrary::PrepareAhead(DataFiles& files, const std::vector<std::string>& readBefore) {
  if (g_textureLibrary || PlanMadeAhead()) return;
  const auto list = files.files().find("textures.bin");
  if (list == files.files().end()) return;
  auto plan = std::make_unique<LoadPlan>();
  try {
    if (!ReadList(list->second, *plan)) return;
  } catch (...) {
    return;  // the library's creation reads the list again and meets the error in its place
  }
  // A file that start-up reads before the library would be taken from its reader.
  for (const TEXTUREPARAMS& params : plan->params) {
    const std::string key = Lower(params.filename);
    if (key == "textures.bin" || std::find(readBefore.begin(), readBefore.end(), key) != readBefore.end()) return;
  }
  try {
    StartPlan(files, *plan);
  } catch (...) {
    plan->error = std::current_exception();
  }
  PlanMadeAhead() = std::move(plan);
}

void TextureLibrary::DestroyInstance() {
  delete g_textureLibrary;
  g_textureLibrary = nullptr;
  PlanMadeAhead().reset();
}

TextureLibrary::TextureLibrary(DataFiles& files, ProgressSink* progress) {
  std::vector<uint8_t> listBytes;
  files.Take("textures.bin", listBytes);
  std::unique_ptr<LoadPlan> plan = std::move(PlanMadeAhead());
  if (plan && plan->error) std::rethrow_exception(plan->error);
  if (!plan) {
    plan = std::make_unique<LoadPlan>();
    if (ReadList(listBytes, *plan)) StartPlan(files, *plan);
  }
  if (plan->decoder) {
    const std::vector<TEXTUREPARAMS>& params = plan->params;
    std::map<int, std::vector<d3dx::PreparedTexture>> held;  // prepared files that later entries use
    for (size_t i = 0; i < params.size(); ++i) {
      auto entry = std::make_unique<Texture>();
      entry->index = nextIndex_++;
      entry->params = params[i];
      const int j = plan->job[i];
      if (j < 0) throw std::string("Cannot open texture file \"" + params[i].filename + "\"");
      auto prepared = held.find(j);
      if (prepared == held.end()) prepared = held.emplace(j, plan->decoder->Take(size_t(j))).first;
      Load(*entry, prepared->second[plan->use[i]]);
      // Each entry's levels are dropped once made into its texture.
      prepared->second[plan->use[i]] = {};
      if (plan->lastUse[size_t(j)] == i) held.erase(prepared);
      files_[params[i].filename] = std::move(entry);
      if (progress) progress->Draw(int(100 * (int(i) + 1) / plan->n));
    }
  }

  for (int i = 1; i <= 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "<Target %i>", i);
    auto entry = std::make_unique<Texture>();
    entry->index = i - 1;
    entry->params.filename = name;
    entry->params.mipmaps = 1;
    entry->params.texture_format = 1;
    entry->params.compression = 1;
    targets_[name] = std::move(entry);
    RefreshTargetTexture(i);
  }
}

TextureLibrary::~TextureLibrary() {
  if (g_textureLibrary == this) g_textureLibrary = nullptr;
}

// Picks an uncompressed format first, then lets compression replace it if the device can.
// Luminance with compression gives DXT1, or L8 without DXT1 support, or A8R8G8B8 with neither.
// Format 4 is never compressed.
gfx::Format TextureLibrary::ChooseFormat(const TEXTUREPARAMS& params) {
  const DisplaySetup& d = *gDisplaySetup;
  gfx::Format format = gfx::D3DFMT_A8R8G8B8;
  switch (params.texture_format) {
    case 2: if (d.supportsL8) format = gfx::D3DFMT_L8; break;
    case 3: if (d.supportsA8L8) format = gfx::D3DFMT_A8L8; break;
    case 4: if (d.supportsV8U8) format = gfx::D3DFMT_V8U8; break;
    default: break;
  }
  if (params.compression) {
    switch (params.texture_format) {
      case 0:
      case 2: if (d.supportsDXT1) format = gfx::D3DFMT_DXT1; break;
      case 1:
      case 3: if (d.supportsDXT3) format = gfx::D3DFMT_DXT3; break;
      default: break;
    }
  }
  return format;
}

d3dx::TextureOptions TextureLibrary::Options(const TEXTUREPARAMS& p) {
  d3dx::TextureOptions options;
  options.mipLevels = p.mipmaps ? d3dx::D3DX_DEFAULT : 1;
  options.format = ChooseFormat(p);
  options.colorKey = p.testing_threshold > 0 ? (uint32_t(p.color_key) | 0xFF000000u) : 0;
  return options;
}

void TextureLibrary::Load(Texture& entry, const d3dx::PreparedTexture& prepared) {
  entry.texture = nullptr;
  entry.width = entry.height = 0;
  const gfx::Result r = d3dx::CreateTextureFromPreparedTexture(gDevice, prepared, nullptr, entry.texture.Out());
  if (gfx::Failed(r)) {
    ReportDeviceError("D3DXCreateTextureFromFileInMemoryEx", r);
    entry.texture = nullptr;
    return;
  }
  gfx::SurfaceDesc desc;
  entry.texture->GetLevelDesc(0, &desc);
  entry.width = desc.Width;
  entry.height = desc.Height;
}

Texture* TextureLibrary::FindTexture(const std::string& name) const {
  const auto& map = (!name.empty() && name[0] == '<') ? targets_ : files_;
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second.get();
}

// The alpha test belongs to the device, not to a stage, so the last call decides it for the whole
// draw.
void TextureLibrary::BindWithAlphaTest(uint32_t stage, const Texture* entry) const {
  gfx::Texture* texture = entry ? entry->texture.Get() : nullptr;
  gDevice->SetTexture(stage, texture);
  if (!texture || entry->params.testing_threshold == 0) {
    gDevice->SetRenderState(gfx::D3DRS_ALPHATESTENABLE, 0);
    return;
  }
  gDevice->SetRenderState(gfx::D3DRS_ALPHATESTENABLE, 1);
  gDevice->SetRenderState(gfx::D3DRS_ALPHAREF, uint32_t(entry->params.testing_threshold));
}

void TextureLibrary::RefreshTargetTexture(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "<Target %i>", i);
  const auto found = targets_.find(name);
  if (found == targets_.end()) return;
  Texture& entry = *found->second;
  // Cleared before the checks, so a target that is gone leaves an empty entry rather than a stale
  // texture.
  entry.texture = nullptr;
  entry.width = entry.height = 0;
  const Target* target = Target::Instance();
  if (!target || i < 1 || unsigned(i) >= target->EntryCount()) return;
  const TargetEntry* t = target->GetEntry(unsigned(i));
  if (!t->texture) return;
  entry.texture = t->texture;
  entry.width = t->viewport.Width;
  entry.height = t->viewport.Height;
}
