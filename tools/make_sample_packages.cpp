// Writes the bundled sample packages into the folder named by its argument:
// small synthetic packages, one for each kind of report the tool gives.

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>

#include "package_builder.hpp"

namespace {

namespace builder = tovik::builder;

constexpr std::size_t BODY_SIZE = 6000;

builder::Bytes ps3_content() {
  const auto header = builder::pkg_header({.revision = 0x80,
                                           .platform = 0x01,
                                           .content_id = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE",
                                           .key_id = 0x00});
  return builder::concatenate(header, builder::filler(BODY_SIZE, 1));
}

void write_samples(const std::filesystem::path& folder) {
  const builder::Bytes intact = builder::with_digest_tail(ps3_content());
  builder::write_file(folder / "ps3-intact.pkg", intact);

  builder::Bytes corrupt = intact;
  corrupt.at(1000) ^= 0x01U;
  builder::write_file(folder / "ps3-corrupt.pkg", corrupt);

  const auto vita_header = builder::pkg_header({.revision = 0x80,
                                                .platform = 0x02,
                                                .content_id = "UP0001-TOVK00002_00-SAMPLEPSVITA0001",
                                                .key_id = 0x02});
  builder::write_file(folder / "psvita-intact.pkg", builder::with_digest_tail(builder::concatenate(
                                                        vita_header, builder::filler(BODY_SIZE, 2))));

  const auto no_digest_header = builder::pkg_header({.revision = 0x00,
                                                     .platform = 0x01,
                                                     .content_id = "UP0001-TOVK00003_00-SAMPLENODIGEST00",
                                                     .key_id = 0x00});
  const std::array<std::uint8_t, 32> zero_tail{};
  builder::write_file(
      folder / "ps3-no-digest.pkg",
      builder::with_tail(builder::concatenate(no_digest_header, builder::filler(BODY_SIZE, 3)), zero_tail));

  const auto ps4_header = builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE");
  builder::write_file(folder / "ps4.pkg", builder::concatenate(ps4_header, builder::filler(BODY_SIZE, 4)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample_packages FOLDER\n";
    return 2;
  }
  try {
    write_samples(argv[1]);
  } catch (const std::exception& failure) {
    std::cerr << "make_sample_packages: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
