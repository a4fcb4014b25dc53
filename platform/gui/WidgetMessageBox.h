#pragma once

// Routes MsgBox::Show to modal QMessageBox windows (user-interface thread only).
void InstallWidgetMessageBoxes();
