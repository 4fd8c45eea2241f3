# Shared by run.ps1 and test.ps1: checks what the Windows build needs. vcpkg
# itself installs the libraries of vcpkg.json when the preset configures.
$ErrorActionPreference = 'Stop'
Set-Location (Split-Path -Parent $PSScriptRoot)

if (-not (Get-Command cmake -ErrorAction SilentlyContinue)) {
  throw 'cmake is not on PATH: install Visual Studio 2022 with "Desktop development with C++" (it brings CMake), or CMake 3.25 or newer.'
}
if (-not $env:VCPKG_ROOT -or -not (Test-Path (Join-Path $env:VCPKG_ROOT 'scripts/buildsystems/vcpkg.cmake'))) {
  throw 'VCPKG_ROOT must name a vcpkg checkout (git clone of vcpkg, then bootstrap-vcpkg.bat).'
}

# The DLLs and Qt plugins vcpkg installed, for programs run from the build folder.
$vcpkgInstalled = Join-Path (Get-Location) 'build/windows/vcpkg_installed/x64-windows'
function Use-VcpkgRuntime {
  $env:PATH = (Join-Path $vcpkgInstalled 'bin') + ';' + $env:PATH
  $env:QT_PLUGIN_PATH = Join-Path $vcpkgInstalled 'Qt6/plugins'
}

function Invoke-Checked {
  param([string]$Program, [string[]]$Arguments)
  & $Program @Arguments
  if ($LASTEXITCODE -ne 0) { throw "$Program $($Arguments -join ' ') failed ($LASTEXITCODE)" }
}
