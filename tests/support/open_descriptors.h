// How many descriptors the test process holds, to show that a refused open
// leaves none behind.
#pragma once

int OpenDescriptorCount();
