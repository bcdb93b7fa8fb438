# The payload bytes, built into uzecore from firmware/data/*.bin (see data/README.md). Each file is
# checked at build time against the size and layout fixed for it here; the same sizes bound the
# declarations in PayloadData.h and EECONST.h.
include(${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake)

set(UZE_PAYLOAD_DIR ${CMAKE_CURRENT_LIST_DIR}/data)

function(uze_payload name size)
  uze_embed_binary(uzecore NAME ${name} FILE ${UZE_PAYLOAD_DIR}/${name}.bin SIZE ${size} ${ARGN})
endfunction()

# Single-block images: the block, its start address at indices 0..1, zeros elsewhere.
uze_payload(KernelCode 64072 HEADER firmware/PayloadData.h BLOCK 0xF780 0xFA47)
uze_payload(ServiceCoreBlock 63522 HEADER firmware/PayloadData.h BLOCK 0xF780 0xF821)
uze_payload(ServiceLoader 60718 HEADER firmware/PayloadData.h BLOCK 0xE800 0xED2D)

# Flash images: code region, zero gap up to the overlay base, overlay region.
uze_payload(FlashImageSmall 57313 HEADER firmware/PayloadData.h)
uze_payload(FlashImageLarge 70424 HEADER firmware/PayloadData.h ZERO 0xDFFE 0xFC03)
uze_payload(ServiceFlashImage 60862 HEADER firmware/PayloadData.h ZERO 0xD3C3 0xE7FF)

# Constants blocks.
uze_payload(ConstantsSmall 539 HEADER firmware/EECONST.h)
uze_payload(ConstantsLarge 1773 HEADER firmware/EECONST.h)
uze_payload(ServiceConstants 1031 HEADER firmware/EECONST.h)
