# Builds on Windows and runs every test headless (the offscreen Qt platform).
# Usage: powershell -ExecutionPolicy Bypass -File scripts/test.ps1 [arguments for ctest]
. (Join-Path $PSScriptRoot 'windows-env.ps1')

Invoke-Checked cmake @('--preset', 'windows')
Invoke-Checked cmake @('--build', '--preset', 'windows-test', '--parallel')
Use-VcpkgRuntime
$env:QT_QPA_PLATFORM = 'offscreen'
Invoke-Checked ctest (@('--preset', 'windows-test', '--parallel', "$env:NUMBER_OF_PROCESSORS") + $args)
