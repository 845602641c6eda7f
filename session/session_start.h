#pragma once

void SessionStart();
void OpenCallerPort();
