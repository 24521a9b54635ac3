// Stand-in for the window shell's injected bridge, for looking at the built
// page in a plain browser. The query string picks a state:
//   ?signed-in  a stored session     ?light  the light theme
//   ?no-exiftool  ?info-fails      get_app_info answers
(function () {
  const q = new URLSearchParams(location.search)
  localStorage.clear()
  if (q.has('light')) localStorage.setItem('app_theme', 'light')
  localStorage.setItem('login_keywords', 'zhang_san@qorin.example')
  if (q.has('signed-in')) {
    localStorage.setItem('token', 'tok')
    localStorage.setItem('jwt-token', 'jwt')
    localStorage.setItem('login_time', String(Date.now()))
    localStorage.setItem('user_info', JSON.stringify({ name: '张三' }))
  }
  const info = {
    keyword: 'contains-synthetic-performer',
    version: '0.3.0',
    exiftoolOk: !q.has('no-exiftool'),
    ffmpegOk: true,
    exiftoolVersion: '12.57',
    markers: [],
  }
  window.__shell = {
    invoke(cmd) {
      if (cmd === 'get_app_info') return q.has('info-fails') ? Promise.reject('应用后端未响应') : Promise.resolve(info)
      return Promise.reject('未实现：' + cmd)
    },
    listen() {
      return Promise.resolve(function () {})
    },
  }
})()
