# Builds a release on Windows, installs it with its libraries into
# build/windows/dist (the folder the ZIP package holds) and launches it.
# Usage: powershell -ExecutionPolicy Bypass -File scripts/run.ps1 [arguments for the application]
. (Join-Path $PSScriptRoot 'windows-env.ps1')

Invoke-Checked cmake @('--preset', 'windows')
Invoke-Checked cmake @('--build', '--preset', 'windows-release')
Invoke-Checked cmake @('--install', 'build/windows', '--config', 'Release', '--prefix', 'build/windows/dist')
& (Join-Path (Get-Location) 'build/windows/dist/bin/varnook-link.exe') @args
