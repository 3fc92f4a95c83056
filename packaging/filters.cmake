# The ready filters of the Windows package: the name, then the filterhost taps
# options, separated by "|". Each is designed at each rate below (the name ends in it).
set(FILTER_PACKAGE_FILTERS
  "lowpass-1000Hz|--set|Filter Type=Low-Pass|--set|Low Freq [Hz]=1000|--set|Fir Length=1023"
  "highpass-100Hz|--set|Filter Type=High-Pass|--set|High Freq [Hz]=100|--set|Fir Length=4095"
  "bandpass-300-3000Hz|--set|Filter Type=Band-Pass|--set|Low Freq [Hz]=300|--set|High Freq [Hz]=3000|--set|Fir Length=2047")
set(FILTER_PACKAGE_FILTER_RATES 44100 48000)
