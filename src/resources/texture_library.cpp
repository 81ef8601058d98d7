#include "resources/texture_library.h"

#include <cctype>
#include <cstdio>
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
// size may).
constexpr size_t kDecodeAheadBytes = size_t{32} << 20;

int32_t GetInt(const KeyValueRecord& record, const std::string& key) {
  int32_t value = 0;
  record.GetBytes(key, &value, sizeof value);
  return value;
}

void SetInt(KeyValueRecord& record, const std::string& key, int32_t value) {
  record.SetBytes(key, &value, sizeof value);
}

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

TextureLibrary* TextureLibrary::CreateInstance(DataFiles& files, ProgressSink* progress) {
  if (!g_textureLibrary) g_textureLibrary = new TextureLibrary(files, progress);
  return g_textureLibrary;
}

void TextureLibrary::DestroyInstance() {
  delete g_textureLibrary;
  g_textureLibrary = nullptr;
}

TextureLibrary::TextureLibrary(DataFiles& files, ProgressSink* progress) {
  std::vector<uint8_t> listBytes;
  files.Take("textures.bin", listBytes);
  const KeyValueRecord list(listBytes);
  if (list.Get("Type") == "TextureList") {
    const int n = int(list.size());
    std::vector<TEXTUREPARAMS> params;
    for (int i = 0;; ++i) {
      const std::string& value = list.GetAt(i);
      if (value.empty()) break;
      params.emplace_back().Unpack(value);
    }
    // Every listed file is taken from the table first, and decoded and its levels made on
    // worker threads ahead of its turn; the textures are still made here, in list order,
    // and a missing file stops the loading at its own entry. A file listed more than once
    // is decoded once: each of its entries makes its own texture from it, with its own
    // options.
    std::vector<int> job(params.size(), -1);  // the decoded file an entry uses; -1: missing
    std::vector<size_t> use(params.size());   // which of its file's uses the entry is
    std::vector<size_t> lastUse;              // the last entry of each decoded file
    std::vector<DecodeAhead::File> jobs;
    std::map<std::string, int> jobOf;
    for (size_t i = 0; i < params.size(); ++i) {
      const std::string key = Lower(params[i].filename);
      if (const auto found = jobOf.find(key); found != jobOf.end()) {
        job[i] = found->second;
        lastUse[size_t(found->second)] = i;
      } else if (std::vector<uint8_t> file; files.Take(params[i].filename, file)) {
        job[i] = jobOf[key] = int(jobs.size());
        jobs.push_back({std::move(file), {}});
        lastUse.push_back(i);
      }
      if (job[i] >= 0) {
        std::vector<d3dx::TextureOptions>& uses = jobs[size_t(job[i])].uses;
        use[i] = uses.size();
        uses.push_back(Options(params[i]));
      }
    }
    const unsigned threads = DecodeAhead::ThreadsFor(jobs.size());
    DecodeAhead decoder(std::move(jobs), gDevice ? d3dx::TextureCaps::Read(gDevice, 0) : d3dx::TextureCaps{}, threads,
                        kDecodeAheadBytes);
    std::map<int, std::vector<d3dx::PreparedTexture>> held;  // prepared files that later entries use

    for (size_t i = 0; i < params.size(); ++i) {
      auto entry = std::make_unique<Texture>();
      entry->index = nextIndex_++;
      entry->params = params[i];
      const int j = job[i];
      if (j < 0) throw std::string("Cannot open texture file \"" + params[i].filename + "\"");
      auto prepared = held.find(j);
      if (prepared == held.end()) prepared = held.emplace(j, decoder.Take(size_t(j))).first;
      Load(*entry, prepared->second[use[i]]);
      // Each entry's levels are dropped once made into its texture.
      prepared->second[use[i]] = {};
      if (lastUse[size_t(j)] == i) held.erase(prepared);
      files_[params[i].filename] = std::move(entry);
      if (progress) progress->Draw(int(100 * (int(i) + 1) / n));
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
