// The catalogue of UZE Unit panel models (see PanelModels.h).

#include "PanelModels.h"

#include <algorithm>
#include <span>

#include "firmware/Payloads.h"

namespace panelmodels {

namespace {

constexpr std::size_t MemorySize = 0x10000;
constexpr std::size_t FrameData = 128;  // flash bytes per block or frame
constexpr std::size_t LoaderFrameSize = 2000;
constexpr std::size_t VectorTableSize = 390;

TBytes BytesOf(std::span<const std::uint8_t> bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

std::uint32_t OverlayBaseOf(EModel model) {
  return model == EModel::Uze7 ? OverlayBaseService : OverlayBaseLarge;
}

}  // namespace

const std::array<TModel, 4>& Models() {
  static const std::array<TModel, 4> models{{
      {EModel::Small, "UZE32", "", "1.90", EPath::BootLoader, "2.11", 0x00},
      {EModel::Large, "UZER2", "UZER2", "2.05", EPath::BootLoader, "2.11", 0x00},
      {EModel::T4, "UZET4", "UZET4", "2.06", EPath::BootLoader, "2.13", 0xF0},
      {EModel::Uze7, "UZE72", "UZE7", "1.02", EPath::Service, "1.10", 0xF0},
  }};
  return models;
}

const TModel& ModelInfo(EModel model) {
  return Models()[static_cast<std::size_t>(model)];
}

EModel ModelOf(std::string_view identity) {
  if (identity.starts_with(ModelInfo(EModel::Uze7).Prefix)) return EModel::Uze7;
  if (identity.starts_with(ModelInfo(EModel::T4).Prefix)) return EModel::T4;
  if (identity.starts_with(ModelInfo(EModel::Large).Prefix)) return EModel::Large;
  return EModel::Small;
}

std::string Identity(std::string_view model, std::string_view version) {
  std::string identity(model.substr(0, 8));
  identity.resize(8, ' ');
  std::string v(version.substr(0, 4));
  v.resize(4, ' ');
  return identity + v;
}

std::string SampleIdentity(EModel model) {
  return Identity(ModelInfo(model).Name, ModelInfo(model).SampleVersion);
}

void PrintTo(EModel model, std::ostream* out) {
  *out << ModelInfo(model).Name;
}

TSectionMap SectionMapOf(EModel model) {
  switch (model) {
    case EModel::Small:
      return SectionMapSmall();
    case EModel::Large:
    case EModel::T4:
      return SectionMapLarge();
    case EModel::Uze7:
      return SectionMapService();
  }
  return {};
}

int CodeEnd(EModel model) {
  return MapCodeEnd(SectionMapOf(model), model == EModel::Uze7 ? 2 : 1);
}

std::size_t FlashRegionSize(EModel model) {
  if (model == EModel::Uze7) {
    const auto codeEnd = static_cast<std::size_t>(CodeEnd(model));
    return (codeEnd + FrameData - 1) / FrameData * FrameData;
  }
  return 0xE000;
}

TBytes FlashContents(EModel model) {
  const auto codeEnd = static_cast<std::size_t>(CodeEnd(model));
  TBytes flash(FlashRegionSize(model), 0x00);
  if (model == EModel::Uze7) {
    const TPayload& image = ServiceFlashImage();
    for (std::size_t a = 0; a < codeEnd; ++a) flash[a] = image.Data[a];
    flash[codeEnd] = 0xFF;
    return flash;
  }
  const TPayload& image = model == EModel::Small ? FlashImageSmall() : FlashImageLarge();
  for (std::size_t a = 0; a <= codeEnd; ++a) flash[a] = a < image.Length ? image.Data[a] : 0xFF;
  return flash;
}

TBytes VectorTable(EModel model) {
  TBytes table(VectorTableSize, 0x00);
  unsigned entry = OverlayEepromBase;
  std::size_t at = 0;
  const auto put = [&](unsigned value) {
    table.at(at++) = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    table.at(at++) = static_cast<std::uint8_t>(value & 0xFF);
  };
  put(entry);
  for (int size : MapSectionSizes(SectionMapOf(model), OverlayBaseOf(model))) {
    entry = (entry + static_cast<unsigned>(size)) & 0xFFFF;
    put(entry);
  }
  return table;
}

TBytes KernelFrame() {
  const auto kernel = KernelCode().Used();
  TBytes frame(kernel.size() + 2);
  frame[0] = static_cast<std::uint8_t>(kernel.size() >> 8);
  frame[1] = static_cast<std::uint8_t>(kernel.size() & 0xFF);
  std::copy(kernel.begin(), kernel.end(), frame.begin() + 2);
  return frame;
}

TBytes LoaderFrame() {
  TBytes frame = BytesOf(ServiceLoader().Used());
  frame.resize(LoaderFrameSize, 0x00);
  return frame;
}

TBytes EndFrame() {
  TBytes frame(130, 0x00);
  frame.back() = 0x01;
  return frame;
}

std::vector<TWrite> ExpectedWrites(EModel model) {
  const TModel& info = ModelInfo(model);
  if (info.Path == EPath::Service) {
    const TBytes core = BytesOf(ServiceCoreBlock().Used());
    return {{0xF00A, {0x00}, "programming-mode bytes"},
            {0xF780, core, "core block"},
            {0xF00B, {core.front()}, "programming-mode bytes"},
            {0x6140, BytesOf(ServiceConstants().Bytes()), "constants"},
            {OverlayEepromBase, BytesOf(ServiceFlashOverlay().Used()), "EEPROM overlay code"},
            {VectorTableAddress, VectorTable(model), "vector table"},
            {0x7FFF, {0x00}, "option byte"},
            {0x0113, {0x00, 0x25, 0xFF}, "options"},
            {0x7FFB, {info.Option7FFB}, "option byte"},
            {0x8000, {0xFF}, "factory defaults"}};
  }
  std::vector<TWrite> writes{{0x0001, {0x69}, "boot request byte"}};
  if (model == EModel::Small) {
    writes.push_back({0x0E96, BytesOf(ConstantsSmall().Bytes()), "constants"});
  } else {
    writes.push_back({0x6140, BytesOf(ConstantsLarge().Bytes()), "constants"});
    writes.push_back({OverlayEepromBase, BytesOf(FlashImageLargeOverlay().Used()), "EEPROM overlay code"});
    writes.push_back({VectorTableAddress, VectorTable(model), "vector table"});
    writes.push_back({0x7FFF, {0x00}, "option byte"});
    writes.push_back({0x02F1, {0x40, 0x81, 0x00, 0x06}, "options"});
    writes.push_back({0x01FC, {0x00, 0x25, 0xFF}, "options"});
    writes.push_back({0x7FFB, {info.Option7FFB}, "option byte"});
  }
  writes.push_back({0x8000, {0xFF}, "factory defaults"});
  return writes;
}

TBytes ApplyWrites(const std::string& identity, const std::vector<TWrite>& writes) {
  TBytes memory(MemorySize, 0x00);
  std::copy(identity.begin(), identity.end(), memory.begin());
  for (const TWrite& w : writes)
    for (std::size_t i = 0; i < w.Data.size(); ++i) memory[(w.Address + i) % MemorySize] = w.Data[i];
  return memory;
}

TBytes ExpectedMemory(EModel model, const std::string& identity) {
  return ApplyWrites(identity, ExpectedWrites(model));
}

TBytes ExpectedFlash(EModel model) {
  TBytes flash(MemorySize, 0xFF);
  const TBytes written = FlashContents(model);
  std::copy(written.begin(), written.end(), flash.begin());
  return flash;
}

std::vector<TRange> RangesWritten(const std::vector<TWrite>& writes) {
  std::vector<bool> mask(MemorySize, false);
  for (const TWrite& w : writes)
    for (std::size_t i = 0; i < w.Data.size(); ++i) mask[(w.Address + i) % MemorySize] = true;
  std::vector<TRange> ranges;
  for (std::uint32_t a = 0; a < MemorySize; ++a) {
    if (!mask[a]) continue;
    if (!ranges.empty() && ranges.back().Last + 1 == a)
      ranges.back().Last = a;
    else
      ranges.push_back({a, a});
  }
  return ranges;
}

std::vector<TArea> Areas(EModel model) {
  const auto writes = ExpectedWrites(model);
  std::vector<TArea> areas;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    std::uint32_t first = writes[k].Address;
    std::uint32_t last = first + static_cast<std::uint32_t>(writes[k].Data.size()) - 1;
    for (std::size_t later = k + 1; later < writes.size(); ++later)
      if (writes[later].Address > first && writes[later].Address <= last) last = writes[later].Address - 1u;
    auto same = std::find_if(areas.begin(), areas.end(), [&](const TArea& area) {
      return std::string_view(area.Name) == writes[k].Name &&
             (area.Last + 1 == first || last + 1 == area.First);
    });
    if (same != areas.end()) {
      same->First = std::min(same->First, first);
      same->Last = std::max(same->Last, last);
    } else {
      areas.push_back({writes[k].Name, first, last});
    }
  }
  return areas;
}

}  // namespace panelmodels
