// The road fixture for operations that call the crypto library, against its
// fake: one open context "cs-main", and every result and blob the operation
// took from the library released by the end of each test.
#pragma once

#include "fixtures/ostl_fake.h"
#include "service/engine/config_reader.h"
#include "ops/road_fixture.h"

namespace roadtest {

class CryptoRoadTest : public RoadTest {
 public:
  void TearDown() override {
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    RoadTest::TearDown();
  }
  // Fresh folders and logs, the fake library reset and one open context.
  void FreshContext() {
    NewCase();
    ostl_fake::Reset();
    contexts.assign(1, CryptoProfileEntry{});
    contexts[0].name = L"cs-main";
    contexts[0].context = ostl_fake::OpenContext();
  }
};

}  // namespace roadtest
