// Texts and captions the engineer sees, kept exactly as the toolset has always
// shown them (misspellings included: other tools and manuals quote them).
#pragma once

namespace trelvo::msg {

inline constexpr const char* kApplicationTitle = "ZYM Firmware/Configuration Download";
inline constexpr const char* kDesignCaption = "ZYM Trelvo";

// Captions
inline constexpr const char* kError = "Error";
inline constexpr const char* kWarning = "Warning";
inline constexpr const char* kFileError = "File Error";
inline constexpr const char* kCannotOpen = "Cannot open";
inline constexpr const char* kInvalidInterface = "Invalid interface";
inline constexpr const char* kCloseError = "Close Error";
inline constexpr const char* kRegistryError = "Registry Error";

// Texts
inline constexpr const char* kIllegalParameter = "Illegal parameter";
inline constexpr const char* kNoInterfaceAvailable = "No interface dll is available!";
inline constexpr const char* kInterfaceNotAvailable = "Interface dll not availabe!";
inline constexpr const char* kCannotLoadFile = "Cannot load file";
inline constexpr const char* kInvalidConfigurationFile = "Invalid configuration file";
inline constexpr const char* kCouldNotOpenInterface = "Could not open the interface dll!";
inline constexpr const char* kIncorrectInterface = "Incorrect interface dll!";
inline constexpr const char* kCouldNotInitialize = "Could not initialize interface dll!";
inline constexpr const char* kCouldNotLoadFirmware = "Could not load firmware file";
inline constexpr const char* kUnableToAccessModule = "Unable to access module.";
inline constexpr const char* kUnableToDownload = "Unable to download firmware.";
inline constexpr const char* kDownloadFailed = "Firmware download failed.";
inline constexpr const char* kCloseOfInterfaceFailed = "Close of Interface failed";
inline constexpr const char* kCloseOfDllFailed = "Close of DLL failed";
inline constexpr const char* kInterfacesKeyMissing =
    "Unable to open Registry key \\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";
// Followed by the key name; the message at window close has no closing quote,
// the one of the open dialog has.
inline constexpr const char* kUnableToOpenUserKey = "Unable to open Registry key \"HKEY_CURRENT_USER\\software\\ZYM\\Trelvo";
inline constexpr const char* kDelayTooSmall = "Please specify a delay larger than %d seconds";

}  // namespace trelvo::msg
