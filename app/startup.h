#pragma once

// The start-up of the program, in the order main runs it:
//   openLog()                 before the application object exists
//   QApplication app(...)
//   setUpApplication()        names, diagnostics, fonts, proxy, application font
//   MainWindow, show, exec

// Opens logFile for appending and installs messageHandler: from here on every message goes there.
void openLog();

// Everything between the application object and the main window: window icon, organisation and
// application names, the host look-up and TLS library diagnostics, the application fonts, no
// network proxy, and Roboto Medium as the application font.
void setUpApplication();
