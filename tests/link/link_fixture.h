// The serial link procedures over a fake component and fake controls, with
// the state record they share: the fixture of the link tests that need no
// real port. A test suite names it for what it tests
// (`using Refresh = LinkFixture;`) or derives from it to set the record up.
#pragma once

#include <gtest/gtest.h>

#include "fake_controls.h"
#include "fakes/fake_comm.h"
#include "link/serial_link.h"

namespace tervane::link::test {

struct LinkFixture : ::testing::Test {
  SerialState state;
  fakes::FakeComm comm;
  fakes::FakeControls controls;
  SerialLink serial{state, comm, controls};
};

} // namespace tervane::link::test
